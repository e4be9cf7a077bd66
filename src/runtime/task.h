#pragma once

#include <asio.hpp>

namespace quorvane::runtime {

// Every asynchronous operation in the program is a coroutine on the task pool.
template <class T = void>
using Task = asio::awaitable<T>;

}  // namespace quorvane::runtime
