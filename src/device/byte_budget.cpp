#include "device/byte_budget.hpp"

namespace ostrel {

bool ByteBudget::try_take(std::size_t bytes) {
  std::size_t taken = taken_.load();
  do {
    if (bytes > limit_ || taken > limit_ - bytes)
      return false;
  } while (!taken_.compare_exchange_weak(taken, taken + bytes));
  return true;
}

bool ByteCharge::set_to(std::size_t bytes) {
  if (bytes > charged_) {
    if (!budget_->try_take(bytes - charged_))
      return false;
  } else {
    budget_->give_back(charged_ - bytes);
  }
  charged_ = bytes;
  return true;
}

}  // namespace ostrel
