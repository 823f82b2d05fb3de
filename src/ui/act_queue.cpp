/*
 * Holds what was asked for in one deque and hands it out by kind. Requests are claimed with take,
 * parameter writes leave together through takeWrites, and everything else comes out one at a time
 * through next. New entries go to the back and searches start at the front, which keeps the oldest
 * first.
 */
#include "ui/act_queue.h"

#include <algorithm>

namespace {

bool isRequest(QueuedAction const &e, ActRequest r, ActPhase phase)
{
  auto const *q = std::get_if<ActRequest>(&e.action);
  return q && *q == r && e.phase == phase;
}

bool isWrite(QueuedAction const &e) { return std::holds_alternative<ParamWriteRequest>(e.action); }

} // namespace

void ActQueue::push(Action action, ActPhase phase) { entries.push_back(QueuedAction{phase, std::move(action)}); }

void ActQueue::push(ParamWriteRequest write) { entries.push_back(QueuedAction{ActPhase::Params, std::move(write)}); }

void ActQueue::request(ActRequest r, ActPhase phase)
{
  for (auto const &e : entries)
    if (isRequest(e, r, phase)) return;
  entries.push_back(QueuedAction{phase, r});
}

bool ActQueue::take(ActRequest r, ActPhase phase)
{
  auto it = std::find_if(entries.begin(), entries.end(), [&](QueuedAction const &e) { return isRequest(e, r, phase); });
  if (it == entries.end()) return false;
  entries.erase(it);
  return true;
}

size_t ActQueue::count(ActPhase phase) const
{
  return size_t(std::count_if(entries.begin(), entries.end(), [&](QueuedAction const &e) { return e.phase == phase; }));
}

std::optional<Action> ActQueue::next(ActPhase phase)
{
  auto it = std::find_if(entries.begin(), entries.end(), [&](QueuedAction const &e) {
    return e.phase == phase && !std::holds_alternative<ActRequest>(e.action) && !isWrite(e);
  });
  // The search starts afresh on each call, so actions pushed while an earlier one was applied are
  // found too.
  if (it == entries.end()) return std::nullopt;
  Action a = std::move(it->action);
  entries.erase(it);
  return a;
}

std::vector<ParamWriteRequest> ActQueue::takeWrites()
{
  std::vector<ParamWriteRequest> out;
  for (auto it = entries.begin(); it != entries.end();) {
    if (isWrite(*it)) {
      out.push_back(std::move(std::get<ParamWriteRequest>(it->action)));
      // Erasing invalidates deque iterators, so the walk goes on from the one erase returns.
      it = entries.erase(it);
    }
    else ++it;
  }
  return out;
}

void ActQueue::dropRequests()
{
  // The phase alone decides: any entry pushed for Frame goes, whatever its kind.
  std::erase_if(entries, [](QueuedAction const &e) { return e.phase == ActPhase::Frame; });
}
