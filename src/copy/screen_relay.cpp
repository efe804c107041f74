/*
 * Turns frames into bytes with Encode and bytes back into frames with FrameReader. A receiver
 * passes on what arrived with Feed, then calls Next until it returns nothing; start_ marks how far
 * Next has read, and broken_, once set, stops both for good. MessageNumber and MessageOf fold a
 * box's kind and buttons into a frame's single number and back.
 */
#include "copy/screen_relay.h"

namespace setup::copy::relay {
namespace {

void PutNumber(std::string* bytes, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) bytes->push_back(static_cast<char>(value >> shift));
}

// Needs at least four bytes. The cast to unsigned char keeps a byte of 0x80 or more from spreading
// its sign into the higher bits.
std::uint32_t GetNumber(std::string_view bytes) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[i]);
  return value;
}

}  // namespace

// Two numbers per kind, the odd one for YesNo: Confirmation (3) with YesNo gives 7, the highest
// that MessageOf accepts as long as Confirmation stays the last kind.
std::int32_t MessageNumber(MessageKind kind, Buttons buttons) {
  return static_cast<std::int32_t>(kind) * 2 + (buttons == Buttons::YesNo ? 1 : 0);
}

std::optional<std::pair<MessageKind, Buttons>> MessageOf(std::int32_t number) {
  if (number < 0 || number > static_cast<std::int32_t>(MessageKind::Confirmation) * 2 + 1) {
    return std::nullopt;
  }
  return std::pair(static_cast<MessageKind>(number / 2),
                   number % 2 == 1 ? Buttons::YesNo : Buttons::Ok);
}

std::string Encode(std::uint8_t kind, std::int32_t number, std::string_view text) {
  if (text.size() > kMaxToWindow - kFixed) {
    std::size_t end = kMaxToWindow - kFixed;
    // Not inside a UTF-8 sequence: back to the byte that starts a character.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    text = text.substr(0, end);
  }
  std::string bytes;
  bytes.reserve(kHeader + kFixed + text.size());
  // The length leaves out its own four bytes: a text of 3 bytes gives length 8 in a frame of 12.
  PutNumber(&bytes, static_cast<std::uint32_t>(kFixed + text.size()));
  bytes.push_back(static_cast<char>(kind));
  PutNumber(&bytes, static_cast<std::uint32_t>(number));
  bytes.append(text);
  return bytes;
}

void FrameReader::Feed(std::string_view bytes) {
  if (broken_) return;
  // What was read is dropped before more is kept, so the buffer holds at most one frame and
  // what arrived with it.
  if (start_ > 0) {
    buffer_.erase(0, start_);
    start_ = 0;
  }
  buffer_.append(bytes);
}

std::optional<Frame> FrameReader::Next() {
  if (broken_ || buffer_.size() - start_ < kHeader) return std::nullopt;
  const std::string_view rest = std::string_view(buffer_).substr(start_);
  const std::uint32_t length = GetNumber(rest);
  // Judged before waiting for the rest: a length under kFixed would make `length - kFixed` below
  // wrap around, and a huge one would keep the buffer growing.
  if (length < kFixed || length > max_frame_) {
    broken_ = true;
    return std::nullopt;
  }
  if (rest.size() - kHeader < length) {
    // Unfinished; its kind can be judged already.
    if (rest.size() > kHeader && !known_(static_cast<std::uint8_t>(rest[kHeader]))) broken_ = true;
    return std::nullopt;
  }
  Frame frame;
  frame.kind = static_cast<std::uint8_t>(rest[kHeader]);
  if (!known_(frame.kind)) {
    broken_ = true;
    return std::nullopt;
  }
  frame.number = static_cast<std::int32_t>(GetNumber(rest.substr(kHeader + 1)));
  frame.text.assign(rest.substr(kHeader + kFixed, length - kFixed));
  // Only the mark moves here; the next Feed erases the bytes. The frame's text is a copy, so it
  // outlives them.
  start_ += kHeader + length;
  return frame;
}

// Relies on the kinds being numbered without gaps from Hello to End, so a new kind belongs between
// them.
bool IsToWindow(std::uint8_t kind) {
  return kind >= static_cast<std::uint8_t>(ToWindow::Hello) &&
         kind <= static_cast<std::uint8_t>(ToWindow::End);
}

bool IsToHelper(std::uint8_t kind) {
  return kind >= static_cast<std::uint8_t>(ToHelper::Answer) &&
         kind <= static_cast<std::uint8_t>(ToHelper::CloseMain);
}

}  // namespace setup::copy::relay
