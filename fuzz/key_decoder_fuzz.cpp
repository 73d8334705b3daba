// libFuzzer target for the key decoder: any terminal input, cut anywhere and at any pace, must
// decode without a crash, to the same key events and keys however it is cut, and leave nothing
// waiting for ever.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "terminal/key_decoder.h"
#include "terminal/key_parser.h"

namespace {

constexpr uint64_t kStart = 1'000'000;

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

std::vector<uint16_t> Drain(terminal::KeyDecoder& decoder) {
  std::vector<uint16_t> keys;
  while (decoder.HasKey()) {
    Check(decoder.PeekKey() == decoder.PeekKey());
    keys.push_back(decoder.PopKey());
  }
  return keys;
}

// Every field of every event, in order.
struct Collect : terminal::KeyEventSink {
  void OnKeyEvent(const terminal::KeyEvent& event) override {
    fields.push_back(static_cast<uint32_t>(event.kind) << 16 |
                     static_cast<uint32_t>(event.phase) << 8 | event.mods);
    fields.push_back(event.code);
    fields.push_back(event.shifted);
    fields.push_back(event.base);
    Check(event.text_len <= terminal::KeyEvent::kMaxText);
    fields.insert(fields.end(), event.text.begin(), event.text.begin() + event.text_len);
    fields.push_back(event.text_len);
  }
  std::vector<uint32_t> fields;
};

}  // namespace

// The first byte chooses kitty mode and how the rest is cut; the rest is the terminal input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool kitty = data[0] & 1;
  const unsigned stride = 1 + (data[0] >> 1) % 7;
  ++data;
  --size;

  // All at once, and byte by byte at the same instant: the same keys.
  terminal::KeyDecoder whole;
  terminal::KeyDecoder bytewise;
  whole.SetKittyMode(kitty);
  bytewise.SetKittyMode(kitty);
  whole.Feed(data, size, kStart);
  for (size_t i = 0; i < size; ++i) bytewise.Feed(data + i, 1, kStart);
  Check(whole.NextDeadline() == bytewise.NextDeadline());
  Check(whole.SawKittyReply() == bytewise.SawKittyReply());
  Check(whole.SawDeviceAttributes() == bytewise.SawDeviceAttributes());
  Check(whole.AltHeld(kStart) == bytewise.AltHeld(kStart));
  // What is pending settles at its deadline (an Alt chord then leaves its hint): tick until
  // nothing waits.
  for (int i = 0; i < 4 && whole.NextDeadline() != 0; ++i) {
    const uint64_t deadline = whole.NextDeadline();
    whole.Tick(deadline);
    bytewise.Tick(deadline);
    Check(whole.NextDeadline() == bytewise.NextDeadline());
  }
  Check(Drain(whole) == Drain(bytewise));

  // The same for the key events beneath the keys.
  terminal::KeyParser whole_parser;
  terminal::KeyParser bytewise_parser;
  Collect whole_events;
  Collect bytewise_events;
  whole_parser.Feed(data, size, kStart, whole_events);
  for (size_t i = 0; i < size; ++i) bytewise_parser.Feed(data + i, 1, kStart, bytewise_events);
  for (int i = 0; i < 4 && whole_parser.NextDeadline() != 0; ++i) {
    const uint64_t deadline = whole_parser.NextDeadline();
    whole_parser.Tick(deadline, whole_events);
    bytewise_parser.Tick(deadline, bytewise_events);
  }
  Check(whole_parser.NextDeadline() == 0 && bytewise_parser.NextDeadline() == 0);
  Check(whole_events.fields == bytewise_events.fields);

  // In pieces with pauses around the Esc timeout, ticking when asked: a deadline is always in
  // the future, and once everything has run out nothing waits.
  terminal::KeyDecoder paced;
  paced.SetKittyMode(kitty);
  uint64_t now = kStart;
  for (size_t i = 0; i < size; i += stride) {
    const size_t n = size - i < stride ? size - i : stride;
    paced.Feed(data + i, n, now);
    Check(paced.NextDeadline() == 0 || paced.NextDeadline() > now);
    now +=
        data[i] % 2 ? terminal::KeyDecoder::kEscTimeoutMs - 1 : terminal::KeyDecoder::kEscTimeoutMs;
    const uint64_t deadline = paced.NextDeadline();
    if (deadline != 0 && deadline <= now) {
      paced.Tick(deadline);
      Check(paced.NextDeadline() == 0 || paced.NextDeadline() > deadline);
    }
    if (data[i] % 5 == 0) Drain(paced);
  }
  // What is still pending may settle into an Alt chord, whose hint then runs its course.
  for (int i = 0; i < 8 && paced.NextDeadline() != 0; ++i) {
    now = std::max(now, paced.NextDeadline());
    paced.Tick(now);
  }
  Check(paced.NextDeadline() == 0);
  if (!kitty) {
    // Without kitty mode Alt is only ever a hint, and every hint ends.
    Check(!paced.AltHeld(now));
  }
  return 0;
}
