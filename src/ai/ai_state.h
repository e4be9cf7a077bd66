#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "ai/provider_base.h"
#include "ai/stream_stop.h"
#include "net/http_client.h"
#include "runtime/async_mutex.h"
#include "runtime/cancel.h"
#include "runtime/notifier.h"

namespace quorvane::ai {

// The assistant's folder, key store, client, provider addresses and ChatGPT sign-in slot.
struct AuthState {
  std::filesystem::path chatgpt_dir;
  std::filesystem::path keys_path;
  std::shared_ptr<net::HttpClient> client;
  ProviderBases bases;
  runtime::AsyncMutex sign_in_lock;
  runtime::CancelSlot cancel_slot;
};

// The assistant's answers in flight, by request id, each with the switch that stops it. The lock
// is held for single map operations only.
struct AiRequests {
  std::mutex mutex;
  std::unordered_map<std::string, std::shared_ptr<StreamStop>> cancels;
};

}  // namespace quorvane::ai
