/*
 * Routes synthesizer creation through a replaceable factory kept in one mutex-guarded slot, using
 * the native one while that slot is empty.
 */
#include "platform/synthesizer.hpp"

#include <mutex>

#include "core/process_wide.hpp"

namespace ostrel {
namespace {

struct FactorySlot {
  std::mutex lock;
  SynthesizerFactory factory;
};

FactorySlot& factory_slot() {
  static ProcessWide<FactorySlot> slot;
  return slot.get();
}

}  // namespace

Expected<SynthesizerPtr> create_synthesizer(const SynthesizerSettings& settings) {
  SynthesizerFactory factory;
  {
    // Copied out so the factory runs unlocked and may itself install another without deadlocking.
    std::lock_guard guard(factory_slot().lock);
    factory = factory_slot().factory;
  }
  if (!factory)
    return create_native_synthesizer(settings);
  return factory(settings);
}

SynthesizerFactory install_synthesizer_factory(SynthesizerFactory factory) {
  std::lock_guard guard(factory_slot().lock);
  return std::exchange(factory_slot().factory, std::move(factory));
}

}  // namespace ostrel
