/*
 * Checks the frame format from both ends: frames built by Encode must come out of a FrameReader
 * unchanged, and hand-made bytes with wrong lengths or kinds must stop it. Each reader is set up
 * as one of the two sides, with that side's size limit and kind check, because the same bytes can
 * be valid for one and not for the other.
 */
#include "copy/screen_relay.h"

#include <gtest/gtest.h>

#include <vector>

namespace setup::copy::relay {
namespace {

// Builds a frame whose stated length need not match what follows, which Encode cannot produce.
std::string Bytes(std::uint32_t length, std::string_view rest) {
  std::string bytes;
  for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<char>(length >> shift));
  return bytes + std::string(rest);
}

TEST(ScreenRelay, FramesComeBackAsSentWhateverPiecesTheyArriveIn) {
  const std::string text = "Fehler beim Öffnen\rder Datei";
  const std::string bytes = Encode(static_cast<std::uint8_t>(ToWindow::Message),
                                   MessageNumber(MessageKind::Confirmation, Buttons::YesNo), text) +
                            Encode(static_cast<std::uint8_t>(ToWindow::Gauge), -7) +
                            Encode(static_cast<std::uint8_t>(ToWindow::End), 2);
  // One byte at a time splits every field, and three at a time lets a piece end one frame and
  // begin the next. The whole at once makes Next find several frames after a single Feed.
  for (std::size_t piece : {std::size_t{1}, std::size_t{3}, bytes.size()}) {
    FrameReader reader(kMaxToWindow, IsToWindow);
    std::vector<Frame> frames;
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
      reader.Feed(std::string_view(bytes).substr(at, piece));
      while (auto frame = reader.Next()) frames.push_back(*frame);
    }
    ASSERT_EQ(frames.size(), 3u) << piece;
    EXPECT_FALSE(reader.broken());
    // All bytes were used up: start_ has reached the end of the buffer.
    EXPECT_FALSE(reader.partial());
    EXPECT_EQ(frames[0].kind, static_cast<std::uint8_t>(ToWindow::Message));
    EXPECT_EQ(MessageOf(frames[0].number), std::pair(MessageKind::Confirmation, Buttons::YesNo));
    EXPECT_EQ(frames[0].text, text);
    // The sign survives the trip through the unsigned four bytes.
    EXPECT_EQ(frames[1].number, -7);
    EXPECT_EQ(frames[2].kind, static_cast<std::uint8_t>(ToWindow::End));
  }
}

// Each case is fed to a fresh reader for the helper's side, which accepts only length 5 and kinds
// 1 to 5. End, for example, has the right length but is kind 12, so it is refused. The two
// truncated cases are beginnings of `answer`, 9 bytes long: 7 bytes stop inside the number, 2
// inside the length, and neither may count as broken.
TEST(ScreenRelay, AMalformedFrameBreaksTheStreamAndNothingAfterItCounts) {
  const std::string answer = Encode(static_cast<std::uint8_t>(ToHelper::Answer), 1);
  static const struct {
    const char* what;
    std::string bytes;
    bool broken;  // else: waits for more
  } cases[] = {
      {"a frame to the helper with a text", Bytes(6, "\x01\x01\0\0\0x"), true},
      {"a length too short for kind and number", Bytes(4, "\x01\x01\0\0"), true},
      {"a length of 4 GiB", Bytes(0xFFFFFFFF, "\x01"), true},
      {"a zero length", Bytes(0, ""), true},
      {"an unknown kind", Bytes(5, std::string("\x63\0\0\0\0", 5)), true},
      {"an unknown kind, seen before the frame is whole", Bytes(5, std::string("\0", 1)), true},
      {"a frame to the windows sent to the helper",
       Encode(static_cast<std::uint8_t>(ToWindow::End), 0), true},
      {"a truncated frame", answer.substr(0, 7), false},
      {"a truncated length", answer.substr(0, 2), false},
  };
  for (const auto& c : cases) {
    FrameReader reader(kMaxToHelper, IsToHelper);
    reader.Feed(c.bytes);
    // Next has to run before broken() is asked, since Feed only stores bytes and never judges
    // them.
    EXPECT_FALSE(reader.Next()) << c.what;
    EXPECT_EQ(reader.broken(), c.broken) << c.what;
    // Nothing after a broken frame is read; a truncated one (a start of `answer`) is finished
    // by the rest.
    reader.Feed(c.broken ? answer : answer.substr(c.bytes.size()));
    EXPECT_EQ(reader.Next().has_value(), !c.broken) << c.what;
  }
}

TEST(ScreenRelay, ATextTooLongForAFrameIsCutAtACharactersStart) {
  // "x" and then two-byte characters, so that the cut falls inside one.
  std::string pairs = "x";
  while (pairs.size() < kMaxToWindow + 10) pairs += "\xC3\xA4";
  FrameReader reader(kMaxToWindow, IsToWindow);
  reader.Feed(Encode(static_cast<std::uint8_t>(ToWindow::Status), 0, pairs));
  const auto frame = reader.Next();
  ASSERT_TRUE(frame);
  EXPECT_LE(frame->text.size(), kMaxToWindow - kFixed);
  EXPECT_EQ(frame->text.size() % 2, 1u);  // "x" and whole pairs
  // What was kept must be the beginning of the original, not merely a text of acceptable size.
  EXPECT_EQ(pairs.compare(0, frame->text.size(), frame->text), 0);
}

TEST(ScreenRelay, MessageNumbersOutsideTheKindsAreRefused) {
  // 8 is the first number past Confirmation with YesNo, which is 7.
  for (std::int32_t number : {-1, 8, 1 << 30}) EXPECT_FALSE(MessageOf(number)) << number;
  for (MessageKind kind : {MessageKind::Error, MessageKind::Warning, MessageKind::Information,
                           MessageKind::Confirmation}) {
    for (Buttons buttons : {Buttons::Ok, Buttons::YesNo}) {
      EXPECT_EQ(MessageOf(MessageNumber(kind, buttons)), std::pair(kind, buttons));
    }
  }
}

}  // namespace
}  // namespace setup::copy::relay
