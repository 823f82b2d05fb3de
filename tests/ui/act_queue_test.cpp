#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/act_param.h"
#include "ui/act_queue.h"

// A phase runs its own actions only, oldest first, including those its actions queue; the others
// keep their place for their own phase.
TEST(ActQueue, APhaseRunsItsActionsInOrderAndThoseTheyQueue)
{
  ActQueue q;
  std::vector<std::string> ran;
  q.push([&] {
    ran.push_back("a");
    q.push([&] { ran.push_back("c"); });
    q.pushView([&] { ran.push_back("v2"); });
  });
  q.pushView([&] { ran.push_back("v1"); });
  q.push([&] { ran.push_back("b"); });
  q.request(ActRequest::Escape);

  q.run(ActPhase::AfterFrame);
  EXPECT_EQ(ran, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(q.count(ActPhase::View), 2u);
  EXPECT_EQ(q.count(ActPhase::Frame), 1u) << "a request is not run, it waits to be claimed";
  q.run(ActPhase::View);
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
  bool ran = false;
  q.push([&] { ran = true; });
  q.dropRequests();
  EXPECT_FALSE(q.take(ActRequest::LiveToggle));
  EXPECT_TRUE(q.take(ActRequest::Search, ActPhase::NextFrame));
  EXPECT_EQ(q.count(ActPhase::AfterFrame), 1u) << "actions are not requests";
  q.run(ActPhase::AfterFrame);
  EXPECT_TRUE(ran);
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
  q.push([] {});
  q.push(w2);
  EXPECT_EQ(q.count(ActPhase::Params), 2u);
  q.run(ActPhase::Params);
  EXPECT_EQ(q.count(ActPhase::Params), 2u) << "writes are applied, not run";
  auto writes = q.takeWrites();
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0].what, "first");
  EXPECT_EQ(writes[1].what, "second");
  EXPECT_EQ(q.count(ActPhase::Params), 0u);
  EXPECT_EQ(q.count(ActPhase::AfterFrame), 1u);
}
