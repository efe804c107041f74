// The screen seam cut in two: what a run in one process (the helper, with the administrator's
// rights) shows, sent as frames to another process (the user's, which keeps the windows), and
// what that process sends back: the answers to the boxes, Abbrechen and the windows' close
// boxes. Both sides are built on this one definition.
//
// A frame is: the length of the rest (4 bytes, little-endian), a kind (1 byte), a number
// (4 bytes, little-endian, signed) and a text (the rest, UTF-8 as the core gave it). Frames to
// the windows are at most kMaxToWindow long; frames to the helper carry no text. A frame of
// another length or an unknown kind breaks the stream: the reader reports it, and reads
// nothing after it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "copy/screen.h"

namespace setup::copy::relay {

// From the helper to the windows.
enum class ToWindow : std::uint8_t {
  Hello = 1,   // number: kVersion; the first frame, once the run has started
  Message,     // number: Message(kind, buttons); text: the box's text. Waits for an Answer.
  Caption,     // text
  Footer,      // text
  Status,      // text
  Repaint,     // the main window
  DirLabel,    // text
  Progress,    // number: 1 shown, 0 hidden
  FileName,    // text
  Gauge,       // number: the percentage
  RequestEnd,  // the program is to end once the run has returned
  End,         // number: how the run ended (as setup-cli's exit status); the last frame
};

// From the windows to the helper.
enum class ToHelper : std::uint8_t {
  Answer = 1,          // number: the copy::Answer of the box asked last
  Abbrechen,           // the progress window's button
  CloseProgress,       // the progress window's close box
  DeactivateProgress,  // the main window took the focus from the progress window
  CloseMain,           // the main window's close box, or Abbruch
};

inline constexpr std::int32_t kVersion = 1;
inline constexpr std::size_t kHeader = 4;                 // the length
inline constexpr std::size_t kFixed = 5;                  // kind and number
inline constexpr std::size_t kMaxToWindow = 1024 * 1024;  // kind, number and text
inline constexpr std::size_t kMaxToHelper = kFixed;       // no text

struct Frame {
  std::uint8_t kind = 0;
  std::int32_t number = 0;
  std::string text;

  template <typename Kind>
  bool Is(Kind wanted) const {
    return kind == static_cast<std::uint8_t>(wanted);
  }
};

// The number of a Message frame, and back.
std::int32_t MessageNumber(MessageKind kind, Buttons buttons);
std::optional<std::pair<MessageKind, Buttons>> MessageOf(std::int32_t number);

// The bytes of a frame. A text longer than a frame to the windows may carry is cut short at
// a character's start.
std::string Encode(std::uint8_t kind, std::int32_t number, std::string_view text = {});

// Takes bytes as they arrive and gives the frames in them. `max_frame` bounds the kind,
// number and text of one frame; `known` tells which kinds this side accepts.
class FrameReader {
 public:
  FrameReader(std::size_t max_frame, bool (*known)(std::uint8_t kind))
      : max_frame_(max_frame), known_(known) {}

  void Feed(std::string_view bytes);
  // The next whole frame, or nothing when none is complete yet or the stream is broken.
  std::optional<Frame> Next();
  // True once a frame was too long, too short or of an unknown kind: nothing after it counts.
  bool broken() const { return broken_; }
  // True while bytes of an unfinished frame wait for the rest.
  bool partial() const { return !broken_ && start_ < buffer_.size(); }

 private:
  std::size_t max_frame_;
  bool (*known_)(std::uint8_t kind);
  std::string buffer_;
  std::size_t start_ = 0;  // where the next frame begins in buffer_
  bool broken_ = false;
};

bool IsToWindow(std::uint8_t kind);
bool IsToHelper(std::uint8_t kind);

}  // namespace setup::copy::relay
