#include "core/device_link.hpp"

#include <atomic>

#include "core/process_wide.hpp"
#include "core/task_condition.hpp"

namespace ostrel {

namespace {

class UnlinkedDevices final : public DeviceLink {
 public:
  Task<void> broadcast(std::string, Json) override { co_return; }
  Task<void> toast(Json) override { co_return; }
  Json clients() const override { return Json::array(); }
  std::uint64_t connection_count() const override { return 0; }
};

std::atomic<DeviceLink*>& installed_link() {
  static ProcessWide<std::atomic<DeviceLink*>> link(nullptr);
  return link.get();
}

TaskCondition& device_arrivals() {
  static ProcessWide<TaskCondition> arrivals;
  return arrivals.get();
}

std::atomic<std::uint64_t>& arrivals_counted() {
  static ProcessWide<std::atomic<std::uint64_t>> count(0);
  return count.get();
}

}  // namespace

DeviceLink& device_link() {
  static ProcessWide<UnlinkedDevices> unlinked;
  DeviceLink* link = installed_link().load(std::memory_order_acquire);
  return link ? *link : unlinked.get();
}

void install_device_link(DeviceLink& link) {
  installed_link().store(&link, std::memory_order_release);
}

Task<void> until_device_connected() {
  co_await device_arrivals().wait_until([] { return device_link().connection_count() > 0; });
}

void notify_device_connected() {
  arrivals_counted().fetch_add(1, std::memory_order_acq_rel);
  device_arrivals().notify_all();
}

std::uint64_t device_arrival_count() {
  return arrivals_counted().load(std::memory_order_acquire);
}

Task<void> until_device_arrival_after(std::uint64_t seen) {
  co_await device_arrivals().wait_until([seen] { return device_arrival_count() > seen; });
}

}  // namespace ostrel
