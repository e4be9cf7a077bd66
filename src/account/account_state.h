#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "net/http_client.h"
#include "runtime/async_mutex.h"
#include "runtime/cancel.h"

namespace quorvane::account {

// The product site account, one per process: where its file lives, the site it talks to, and what
// orders sign-in, sign-out and the handling of a rejected token.
struct Account {
  std::filesystem::path account_path;
  // Fixed at start; every site request is built on it.
  std::string site_base_url;
  std::shared_ptr<net::HttpClient> client;
  // Held while a sign-in is saved, a sign-out runs or a rejected token is handled.
  runtime::AsyncMutex sign_in_lock;
  // The browser sign-in in progress, which a cancel or a newer sign-in ends.
  runtime::CancelSlot cancel_slot;
  // Raised by every sign-out, so a sign-in that began before it never saves its token.
  std::atomic<std::uint64_t> sign_out_generation{0};
};

}  // namespace quorvane::account
