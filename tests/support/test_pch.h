// Compiled once per build and included ahead of every test source: GoogleTest and the standard
// headers most tests include were most of each test object's parsing. Only headers that change
// with the toolchain belong here: a project header would rebuild every test whenever it changed.
// The runtime's asio headers stay out: brought into the test objects that do not use them, they
// cost those objects more than they saved the others.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>
