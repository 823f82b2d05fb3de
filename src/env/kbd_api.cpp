/*
 * Maps fifteen keys to float cells: the constructor builds the list of key indexes and slots,
 * setKbd replaces the whole key state, and rxSensors copies the latest state into the live record.
 */
#include "env/kbd_api.h"

#include "base/log.h"

namespace {

ApiRegister kbdRegister("kbd", [](CompiledSheet *compiled, ApiSpec const &spec) -> std::shared_ptr<SheetApi> {
  return std::make_shared<KbdApi>(compiled, spec);
});

} // namespace

KbdApi::KbdApi(CompiledSheet *compiled_, ApiSpec const &spec) : SheetApi(compiled_, spec, "kbd.1")
{
  recordsLive = true;
  addKey(570, "Y");
  addKey(566, "U");
  addKey(554, "I");
  addKey(560, "O");
  addKey(561, "P");
  addKey(553, "H");
  addKey(555, "J");
  addKey(556, "K");
  addKey(557, "L");
  addKey(601, "SEMICOLON");
  addKey(547, "B");
  addKey(559, "N");
  addKey(558, "M");
  addKey(597, "COMMA");
  addKey(599, "PERIOD");
  if (verbose > 0) SyncLogger() << logName << " replayBufferSize=" << replayBufferSize;
}

KbdApi::~KbdApi() = default;

void KbdApi::addKey(int imguiKey, char const *name)
{
  // Subtracting 512 turns a key code into an index of the 128-entry state: 570 for Y becomes 58.
  keys.emplace_back(imguiKey - 512, mkDynamic<float, ApiDirection::sensor>(name, "1 while the key is down"));
}

void KbdApi::setKbd(std::array<bool, 128> const &k)
{
  keyDown = k;
}

void KbdApi::rxSensors(LiveRobotState &)
{
  for (auto const &[index, slot] : keys) {
    // An index outside the state reads as a key that is up.
    bool down = index >= 0 && index < int(keyDown.size()) && keyDown[size_t(index)];
    setLiveF(*slot, down ? 1.0f : 0.0f);
  }
}
