#pragma once

#include <chrono>
#include <expected>
#include <string>

#include "ai/ai_host.h"
#include "runtime/task.h"

namespace quorvane::ai {

inline constexpr std::string_view SIGN_IN_DIDNT_FINISH = "Sign-in didn't finish. Try again.";
inline constexpr std::string_view SIGN_IN_CANCELLED = "Sign-in cancelled.";

struct ChatGptSignInOptions {
  bool new_account = false;  // asks the maker site for a fresh ChatGPT account choice
  std::chrono::milliseconds limit{600'000};
};

// Connects ChatGPT through the maker site: a loopback listener on a port the system chooses, the
// site's connect page in the browser, then the first of the browser's callback (checked, its code
// exchanged with the PKCE verifier within the call time limit, the link saved under the sign-in
// lock, the tab answered), a cancel (chatgpt_cancel_sign_in, or a newer sign-in) and the time
// limit. The cancel slot is emptied only while it still holds this sign-in's signal, so an older
// sign-in that ends late never cancels a newer one. On success the provider becomes "chatgpt",
// "account-changed" is sent and the main window comes forward. Failures answer the player's
// sentence; the link and the settings stay as they were.
runtime::Task<std::expected<AiStatus, std::string>> chatgpt_sign_in(const AiHost& host,
                                                                    ChatGptSignInOptions options);

// Under the sign-in lock: asks the maker site to disconnect the link's token (within the call time
// limit) and removes the link file whatever came of that. Then clears a selected "chatgpt" and
// sends "account-changed". Answers whether the site confirmed the disconnection (true without a
// link), or a failed settings save's sentence.
runtime::Task<std::expected<bool, std::string>> chatgpt_sign_out(const AiHost& host);

}  // namespace quorvane::ai
