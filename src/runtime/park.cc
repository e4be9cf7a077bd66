/*
 * A task's completion handler is stored in a per-context registry under a key. A Parked holds that
 * key and holds the registry weakly, and resuming takes the handler out at most once and posts it.
 * A cancellation sets the shared flag and asks the primitive to pull the task out of its
 * ParkedQueue, while shutting down the context empties the registry so that later resumes find
 * nothing.
 */
#include "runtime/park.h"

#include <algorithm>

namespace quorvane::runtime::detail {

void SlotCanceller::operator()(asio::cancellation_type type) {
  // A signal of type none is not a cancellation request and changes nothing.
  if (type == asio::cancellation_type::none) return;
  // The flag is set before unparking, so a resumption that was already posted sees the request and
  // hands its grant back.
  flag_->requested.store(true);
  if (auto lot = lot_.lock()) lot->unpark_cancelled(id_);
}

std::uint64_t ParkingRegistry::add(std::unique_ptr<HandlerBox> box) {
  std::lock_guard lock(mu_);
  std::uint64_t key = next_key_++;
  boxes_.emplace(key, std::move(box));
  return key;
}

std::unique_ptr<HandlerBox> ParkingRegistry::take(std::uint64_t key) {
  std::lock_guard lock(mu_);
  auto it = boxes_.find(key);
  // Once closed, take returns null for any key, including one added after shutdown.
  if (closed_ || it == boxes_.end()) return nullptr;
  std::unique_ptr<HandlerBox> box = std::move(it->second);
  boxes_.erase(it);
  return box;
}

void ParkingRegistry::shut_down() {
  std::unordered_map<std::uint64_t, std::unique_ptr<HandlerBox>> dropped;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    dropped.swap(boxes_);
  }
  // Dropping a task's handler destroys its frames, whose destructors may release locks or notify;
  // those find the registry closed, so nothing runs under our mutex or after shutdown.
  dropped.clear();
}

asio::execution_context::id ParkingService::id;

ParkingService::ParkingService(asio::execution_context& context)
    : asio::execution_context::service(context), registry_(std::make_shared<ParkingRegistry>()) {}

void ParkingService::shutdown() {
  registry_->shut_down();
}

Parked::~Parked() {
  if (!resumed_) resume(asio::error::operation_aborted, {});
}

void Parked::resume(std::error_code ec, std::function<void()> give_back) {
  if (resumed_) return;
  // This is marked before the registry lookup, so a second resume or the destructor does nothing,
  // even when the first call found no handler.
  resumed_ = true;
  auto registry = registry_.lock();
  if (!registry) return;
  if (auto box = registry->take(key_)) box->post(ec, std::move(give_back), flag_);
}

void ParkedQueue::push(std::uint64_t id, ParkedPtr parked) {
  entries_.emplace_back(id, std::move(parked));
}

ParkedPtr ParkedQueue::pop_front() {
  if (entries_.empty()) return nullptr;
  ParkedPtr parked = std::move(entries_.front().second);
  entries_.pop_front();
  return parked;
}

ParkedPtr ParkedQueue::take(std::uint64_t id) {
  auto it = std::find_if(entries_.begin(), entries_.end(),
                         [id](const auto& entry) { return entry.first == id; });
  if (it == entries_.end()) return nullptr;
  ParkedPtr parked = std::move(it->second);
  entries_.erase(it);
  return parked;
}

std::vector<ParkedPtr> ParkedQueue::take_all() {
  std::vector<ParkedPtr> all;
  all.reserve(entries_.size());
  for (auto& entry : entries_) all.push_back(std::move(entry.second));
  entries_.clear();
  return all;
}

void abort_all(std::vector<ParkedPtr> parked) {
  for (auto& p : parked) p->resume(asio::error::operation_aborted, {});
}

}  // namespace quorvane::runtime::detail
