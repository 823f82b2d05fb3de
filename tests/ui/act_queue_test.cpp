#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "ui/act_queue.h"

namespace {

// Applies a phase as applyActions does, noting each formula's text; applying "a" queues "c" for
// the same phase and "v2" for the view dispatch.
void apply(ActQueue &q, ActPhase phase, std::vector<std::string> &ran)
{
  while (auto a = q.next(phase)) {
    auto const *f = std::get_if<SetFormula>(&*a);
    ASSERT_NE(f, nullptr);
    ran.push_back(f->text);
    if (f->text == "a") {
      q.push(SetFormula{0, "c"});
      q.push(SetFormula{0, "v2"}, ActPhase::View);
    }
  }
}

} // namespace

// A phase gives out its own actions only, oldest first, including those queued while it is applied;
// the others keep their place for their own phase.
TEST(ActQueue, APhaseRunsItsActionsInOrderAndThoseTheyQueue)
{
  ActQueue q;
  std::vector<std::string> ran;
  q.push(SetFormula{0, "a"});
  q.push(SetFormula{0, "v1"}, ActPhase::View);
  q.push(SetFormula{0, "b"});
  q.request(ActRequest::Escape);

  apply(q, ActPhase::AfterFrame, ran);
  EXPECT_EQ(ran, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(q.count(ActPhase::View), 2u);
  EXPECT_EQ(q.count(ActPhase::Frame), 1u) << "a request is not run, it waits to be claimed";
  apply(q, ActPhase::View, ran);
  EXPECT_EQ(ran, (std::vector<std::string>{"a", "b", "c", "v1", "v2"}));
}

// A request is claimed once, in the phase it was made for; the start of a frame drops the unclaimed
// ones of the last frame and keeps those made for the next.
TEST(ActQueue, RequestsAreClaimedOnceAndLastFramesAreDropped)
{
  ActQueue q;
  q.request(ActRequest::Escape);
  q.request(ActRequest::Escape);
  EXPECT_EQ(q.count(ActPhase::Frame), 1u) << "one of a kind at a time";
  EXPECT_FALSE(q.take(ActRequest::Search));
  EXPECT_FALSE(q.take(ActRequest::Escape, ActPhase::NextFrame));
  EXPECT_TRUE(q.take(ActRequest::Escape));
  EXPECT_FALSE(q.take(ActRequest::Escape)) << "a second handler finds it claimed";

  q.request(ActRequest::LiveToggle);
  q.request(ActRequest::Search, ActPhase::NextFrame);
  q.push(EndDrag{});
  q.dropRequests();
  EXPECT_FALSE(q.take(ActRequest::LiveToggle));
  EXPECT_TRUE(q.take(ActRequest::Search, ActPhase::NextFrame));
  EXPECT_EQ(q.count(ActPhase::AfterFrame), 1u) << "actions are not requests";
  auto a = q.next(ActPhase::AfterFrame);
  ASSERT_TRUE(a.has_value());
  EXPECT_TRUE(std::holds_alternative<EndDrag>(*a));
  EXPECT_FALSE(q.next(ActPhase::AfterFrame).has_value());
  EXPECT_TRUE(q.empty());
}

// Parameter writes come out in the order the views queued them, and leave the actions in place.
TEST(ActQueue, WritesAreTakenInOrderWithoutTheActions)
{
  ActQueue q;
  ParamWriteRequest w1, w2;
  w1.what = "first";
  w2.what = "second";
  q.push(w1);
  q.push(EndDrag{});
  q.push(w2);
  EXPECT_EQ(q.count(ActPhase::Params), 2u);
  EXPECT_FALSE(q.next(ActPhase::Params).has_value()) << "writes are taken together, not one by one";
  EXPECT_EQ(q.count(ActPhase::Params), 2u);
  auto writes = q.takeWrites();
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0].what, "first");
  EXPECT_EQ(writes[1].what, "second");
  EXPECT_EQ(q.count(ActPhase::Params), 0u);
  EXPECT_EQ(q.count(ActPhase::AfterFrame), 1u);
}
