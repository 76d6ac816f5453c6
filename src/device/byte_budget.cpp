#include "device/byte_budget.hpp"

namespace ostrel {

std::uint64_t ByteBudget::join(std::string host, std::function<void()> on_taken_back) {
  std::lock_guard guard(lock_);
  const std::uint64_t id = ++next_id_;
  holders_.emplace(id, Holder{std::move(host), 0, 0, false, std::move(on_taken_back)});
  return id;
}

void ByteBudget::leave(std::uint64_t id) {
  std::lock_guard guard(lock_);
  auto found = holders_.find(id);
  if (found == holders_.end())
    return;
  remove_locked(found->second, found->second.bytes);
  holders_.erase(found);
}

void ByteBudget::add_locked(Holder& holder, std::size_t bytes) {
  holder.bytes += bytes;
  per_host_[holder.host] += bytes;
  total_ += bytes;
}

void ByteBudget::remove_locked(Holder& holder, std::size_t bytes) {
  if (bytes == 0)
    return;
  holder.bytes -= bytes;
  total_ -= bytes;
  auto host = per_host_.find(holder.host);
  host->second -= bytes;
  if (host->second == 0)
    per_host_.erase(host);
}

bool ByteBudget::room_locked(const Holder& own, std::size_t more, Told& told) {
  if (more > limit_)
    return false;
  while (total_ > limit_ - more) {
    const auto own_host = per_host_.find(own.host);
    const std::size_t own_bytes = own_host == per_host_.end() ? 0 : own_host->second;
    const std::size_t hosts = per_host_.size() + (own_host == per_host_.end() ? 1 : 0);
    if (own_bytes + more > limit_ / hosts)
      return false;
    // Past the limit with this host within its share, another host holds more than its own.
    auto most = per_host_.end();
    for (auto at = per_host_.begin(); at != per_host_.end(); ++at) {
      if (at != own_host && (most == per_host_.end() || at->second > most->second))
        most = at;
    }
    if (most == per_host_.end())
      return false;
    Holder* stalest = nullptr;
    for (auto& [id, holder] : holders_) {
      if (holder.host == most->first && holder.bytes > 0 &&
          (stalest == nullptr || holder.progressed < stalest->progressed))
        stalest = &holder;
    }
    if (stalest == nullptr)
      return false;
    remove_locked(*stalest, stalest->bytes);
    stalest->taken_back = true;
    if (stalest->on_taken_back)
      told.push_back(stalest->on_taken_back);
  }
  return true;
}

bool ByteBudget::set(std::uint64_t id, std::size_t bytes) {
  Told told;
  bool done = false;
  {
    std::lock_guard guard(lock_);
    auto found = holders_.find(id);
    if (found == holders_.end())
      return bytes == 0;
    Holder& holder = found->second;
    if (bytes == 0) {
      remove_locked(holder, holder.bytes);
      holder.taken_back = false;
      return true;
    }
    if (holder.taken_back)
      return false;
    const std::size_t before = holder.bytes;
    if (bytes <= holder.bytes) {
      remove_locked(holder, holder.bytes - bytes);
      done = true;
    } else if (room_locked(holder, bytes - holder.bytes, told)) {
      add_locked(holder, bytes - holder.bytes);
      done = true;
    }
    if (done && bytes != before)
      holder.progressed = ++step_;
  }
  for (const auto& tell : told)
    tell();
  return done;
}

bool ByteBudget::taken_back(std::uint64_t id) {
  std::lock_guard guard(lock_);
  auto found = holders_.find(id);
  return found != holders_.end() && found->second.taken_back;
}

ByteCharge::ByteCharge(std::shared_ptr<ByteBudget> budget, std::string host,
                       std::function<void()> on_taken_back)
    : budget_(std::move(budget)), id_(budget_->join(std::move(host), std::move(on_taken_back))) {}

ByteCharge::~ByteCharge() {
  budget_->leave(id_);
}

bool ByteCharge::set_to(std::size_t bytes) {
  // Between messages the charge stays at nothing: no lock for that.
  if (bytes == 0 && charged_ == 0)
    return true;
  if (!budget_->set(id_, bytes))
    return false;
  charged_ = bytes;
  return true;
}

bool ByteCharge::taken_back() {
  return budget_->taken_back(id_);
}

}  // namespace ostrel
