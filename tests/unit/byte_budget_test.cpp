#include "device/byte_budget.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace ostrel {
namespace {

// A holder that counts how often the budget took its bytes back.
struct Holder {
  Holder(const std::shared_ptr<ByteBudget>& budget, std::string host)
      : charge(budget, std::move(host), [this] { ++told; }) {}
  ByteCharge charge;
  int told = 0;
};

TEST(ByteBudget, AHostWithinItsShareTakesRoomFromTheHostHoldingTheMostLongestStillFirst) {
  auto budget = std::make_shared<ByteBudget>(100);
  Holder still(budget, "a");
  Holder moving(budget, "a");
  Holder other(budget, "b");
  ASSERT_TRUE(still.charge.set_to(30));
  ASSERT_TRUE(moving.charge.set_to(30));
  ASSERT_TRUE(other.charge.set_to(25));
  ASSERT_TRUE(moving.charge.set_to(31));  // a new byte: it has moved since `still` last did

  // Three hosts share 100: 20 is within the newcomer's share; "a" holds the most.
  Holder newcomer(budget, "c");
  EXPECT_TRUE(newcomer.charge.set_to(20));
  EXPECT_EQ(still.told, 1);
  EXPECT_TRUE(still.charge.taken_back());
  EXPECT_EQ(moving.told, 0);
  EXPECT_EQ(other.told, 0);

  // Taken back, it gets nothing more until its message is over.
  EXPECT_FALSE(still.charge.set_to(10));
  EXPECT_FALSE(still.charge.set_to(31));
  EXPECT_TRUE(still.charge.set_to(0));
  EXPECT_FALSE(still.charge.taken_back());
  EXPECT_TRUE(still.charge.set_to(20));  // 31 + 25 + 20 + 20
}

TEST(ByteBudget, PastTheLimitAHostBeyondItsShareIsRefusedAndNothingIsTakenBack) {
  // "a" holds 70 in two; the third holder is of `host`, and then `host` asks for more.
  const struct {
    const char* name;
    const char* host;
    std::size_t third;
    std::size_t more;
  } cases[] = {
      {"the only host", "a", 25, 20}, {"its share passed", "b", 30, 25},  // 30 + 25 > 100 / 2
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(item.name);
    auto budget = std::make_shared<ByteBudget>(100);
    Holder first(budget, "a");
    Holder second(budget, "a");
    Holder third(budget, item.host);
    ASSERT_TRUE(first.charge.set_to(35));
    ASSERT_TRUE(second.charge.set_to(35));
    ASSERT_TRUE(third.charge.set_to(item.third));
    Holder asking(budget, item.host);
    EXPECT_FALSE(asking.charge.set_to(item.more));
    EXPECT_EQ(first.told + second.told + third.told, 0);
    // Lowering always works, and what it gives back is there for others.
    EXPECT_TRUE(third.charge.set_to(5));
    EXPECT_TRUE(asking.charge.set_to(item.more));
  }
}

TEST(ByteBudget, BytesOfAHolderThatEndsComeBack) {
  auto budget = std::make_shared<ByteBudget>(100);
  {
    Holder gone(budget, "a");
    ASSERT_TRUE(gone.charge.set_to(100));
  }
  Holder next(budget, "a");
  EXPECT_TRUE(next.charge.set_to(100));
}

}  // namespace
}  // namespace ostrel
