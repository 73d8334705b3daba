// Key events to the BIOS key queue, and the Alt state: the kitty protocol's Alt key events where
// the terminal sends them, else a hint that lasts a while after each Alt chord.
#include "terminal/key_decoder.h"

#include <limits>

#include "terminal/key_codes.h"

namespace terminal {
namespace {

uint64_t SaturatingAdd(uint64_t a, uint64_t b) {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max()
                                                      : a + b;
}

}  // namespace

void KeyDecoder::Feed(const uint8_t* data, size_t n, uint64_t now_ms) {
  Tick(now_ms);
  parser_.Feed(data, n, now_ms, *this);
}

void KeyDecoder::Tick(uint64_t now_ms) {
  now_ms_ = now_ms;
  parser_.Tick(now_ms, *this);
  if (hint_until_ != 0 && now_ms >= hint_until_) hint_until_ = 0;
}

uint64_t KeyDecoder::NextDeadline() const {
  uint64_t deadline = parser_.NextDeadline();
  if (hint_until_ != 0 && (deadline == 0 || hint_until_ < deadline)) deadline = hint_until_;
  return deadline;
}

size_t KeyDecoder::Room() const {
  return kQueueSize - queue_count_;
}

int KeyDecoder::TakeNoPcForm() {
  const int n = no_pc_form_;
  no_pc_form_ = 0;
  return n;
}

bool KeyDecoder::HasKey() const {
  return queue_count_ != 0;
}

uint16_t KeyDecoder::PeekKey() const {
  return queue_count_ != 0 ? queue_[queue_head_] : 0;
}

uint16_t KeyDecoder::PopKey() {
  if (queue_count_ == 0) return 0;
  const uint16_t key = queue_[queue_head_];
  queue_head_ = (queue_head_ + 1) % kQueueSize;
  --queue_count_;
  return key;
}

bool KeyDecoder::WithdrawKey(uint16_t key) {
  for (size_t i = 0; i < queue_count_; ++i) {
    if (queue_[(queue_head_ + i) % kQueueSize] != key) continue;
    // The keys behind it close up, in their order.
    for (size_t j = i; j + 1 < queue_count_; ++j) {
      queue_[(queue_head_ + j) % kQueueSize] = queue_[(queue_head_ + j + 1) % kQueueSize];
    }
    --queue_count_;
    return true;
  }
  return false;
}

void KeyDecoder::ClearKeys() {
  queue_head_ = 0;
  queue_count_ = 0;
}

void KeyDecoder::FlushKeys() {
  ClearKeys();
  parser_.DropPending();
}

bool KeyDecoder::AltHeld(uint64_t now_ms) const {
  return kitty_alt_ != 0 || (hint_until_ != 0 && now_ms < hint_until_);
}

bool KeyDecoder::SawKittyReply() const {
  return parser_.SawKittyReply();
}

bool KeyDecoder::SawDeviceAttributes() const {
  return parser_.SawDeviceAttributes();
}

void KeyDecoder::SetKittyMode(bool on) {
  kitty_mode_ = on;
  // Whatever was known about Alt came from the other way of telling it.
  kitty_alt_ = 0;
  hint_until_ = 0;
}

void KeyDecoder::OnKeyEvent(const KeyEvent& event) {
  using Phase = KeyEvent::Phase;
  if (event.kind == KeyEvent::Kind::kAltKey) {
    // Held is decided by the event alone: some versions keep the Alt bit on the release. Only
    // trusted once the flags are pushed, so that stray input cannot leave Alt held.
    if (!kitty_mode_) return;
    const auto bit = static_cast<uint8_t>(1u << event.code);
    if (event.phase == Phase::kReleased) {
      kitty_alt_ &= static_cast<uint8_t>(~bit);
    } else {
      kitty_alt_ |= bit;
    }
    return;
  }
  if (event.phase == Phase::kReleased) return;  // releases make no key
  // A key reported pressed without Alt says no Alt key is down, even if its release went astray
  // (focus taken away while it was held).
  if (event.phase != Phase::kTyped && !(event.mods & kModAlt)) kitty_alt_ = 0;
  const BiosKeys keys = BiosKeysOf(event);
  if (keys.alt_chord) NoteAltChord();
  if (keys.no_pc_form) ++no_pc_form_;
  for (int i = 0; i < keys.count; ++i) Push(keys.codes[i]);
}

void KeyDecoder::NoteAltChord() {
  // Only where the terminal cannot report the Alt key itself.
  if (!kitty_mode_) hint_until_ = SaturatingAdd(now_ms_, kAltHintMs);
}

void KeyDecoder::Push(uint16_t key) {
  if (queue_count_ == kQueueSize) return;
  queue_[(queue_head_ + queue_count_) % kQueueSize] = key;
  ++queue_count_;
}

}  // namespace terminal
