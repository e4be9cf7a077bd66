#pragma once

// The parts of asio a coroutine needs, not <asio.hpp>: every file that names a Task includes this,
// and the whole library was a large share of each one's compile time.
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace quorvane::runtime {

// Every asynchronous operation in the program is a coroutine on the task pool.
template <class T = void>
using Task = asio::awaitable<T>;

}  // namespace quorvane::runtime
