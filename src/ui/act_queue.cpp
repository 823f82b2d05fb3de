#include "ui/act_queue.h"

#include <algorithm>

#include "ui/act_param.h"

void ActQueue::push(ParamWriteRequest write)
{
  acts.push_back(Act{ActPhase::Params, ActRequest::None, nullptr, std::make_shared<ParamWriteRequest>(std::move(write))});
}

void ActQueue::request(ActRequest r, ActPhase phase)
{
  for (auto const &a : acts)
    if (a.request == r && a.phase == phase) return;
  acts.push_back(Act{phase, r, nullptr, nullptr});
}

bool ActQueue::take(ActRequest r, ActPhase phase)
{
  auto it = std::find_if(acts.begin(), acts.end(), [&](Act const &a) { return a.request == r && a.phase == phase; });
  if (it == acts.end()) return false;
  acts.erase(it);
  return true;
}

size_t ActQueue::count(ActPhase phase) const
{
  return size_t(std::count_if(acts.begin(), acts.end(), [&](Act const &a) { return a.phase == phase; }));
}

void ActQueue::run(ActPhase phase)
{
  for (;;) {
    auto it = std::find_if(acts.begin(), acts.end(), [&](Act const &a) { return a.phase == phase && a.run; });
    if (it == acts.end()) return;
    auto action = std::move(it->run);
    acts.erase(it);
    action();
  }
}

std::vector<ParamWriteRequest> ActQueue::takeWrites()
{
  std::vector<ParamWriteRequest> out;
  for (auto it = acts.begin(); it != acts.end();) {
    if (it->phase == ActPhase::Params && it->write) {
      out.push_back(std::move(*it->write));
      it = acts.erase(it);
    }
    else ++it;
  }
  return out;
}

void ActQueue::dropRequests()
{
  std::erase_if(acts, [](Act const &a) { return a.phase == ActPhase::Frame; });
}
