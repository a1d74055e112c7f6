#include "stomp/VQStompFrameReader.h"

#include <algorithm>
#include <charconv>
#include <string>

#include "support/VQTextUtils.h"

namespace vq {

namespace {

constexpr char Nul = '\0';

bool IsPadding(char Byte) { return static_cast<uint8_t>(Byte) <= 0x20; }

// Digits only (from_chars takes no sign for an unsigned type): a sign, blanks, a
// hexadecimal prefix or a fraction make the frame's end a guess.
uint64_t PlainLength(std::string_view Value) {
  uint64_t Length = 0;
  const auto [End, Error] = std::from_chars(Value.data(), Value.data() + Value.size(), Length);
  if (Error != std::errc() || End != Value.data() + Value.size())
    throw EVQStompFrameError("Invalid content-length \"" + std::string(Value) +
                             "\": not a plain non-negative decimal number; the stream cannot be trusted");
  return Length;
}

std::string SizeText(size_t Size) { return std::to_string(Size) + " bytes"; }

}  // namespace

void MergeContentLengthValue(std::optional<uint64_t>& Found, std::string_view Value) {
  const uint64_t Length = PlainLength(Value);
  if (Found && *Found != Length)
    throw EVQStompFrameError("Two content-length headers disagree; the stream cannot be trusted");
  Found = Length;
}

namespace {

// Only a line whose colon stands right after a name of that length can hold it.
void MergeContentLengthLine(std::optional<uint64_t>& Found, std::string_view Line) {
  constexpr size_t NameSize = ContentLengthName.size();
  if (Line.size() > NameSize && Line[NameSize] == ':')
    MergeContentLength(Found, Line.substr(0, NameSize), Line.substr(NameSize + 1));
}

}  // namespace

std::optional<uint64_t> FindContentLength(std::string_view HeaderBlock, bool CarriageReturns) {
  std::optional<uint64_t> Found;
  const char* const End = HeaderBlock.data() + HeaderBlock.size();
  // The command line holds none; the last line may lack its LF.
  for (const char* Stop = FindLineEnd(HeaderBlock.data(), End); Stop != nullptr;) {
    const char* const Start = Stop + 1;
    Stop = FindLineEnd(Start, End);
    MergeContentLengthLine(Found, LineBefore(Start, Stop != nullptr ? Stop : End, CarriageReturns));
  }
  return Found;
}

void TVQStompFrameReader::Restart() {
  FScanned = 0;
  FLineStart = 0;
  FBodyStart = 0;
  FBodyLength.reset();
}

void TVQStompFrameReader::CheckSize(size_t Size) const {
  if (Size > FMaxFrameSize)
    throw EVQStompFrameError("A frame from the broker holds more than " + SizeText(FMaxFrameSize) +
                             ", the largest allowed");
}

TFrameExtent TVQStompFrameReader::Measure(std::string_view Unread) {
  TFrameExtent Extent;
  if (FScanned == 0)
    Extent.Padding = static_cast<size_t>(std::find_if_not(Unread.begin(), Unread.end(), IsPadding) - Unread.begin());
  const std::string_view Frame = Unread.substr(Extent.Padding);
  Extent.Length = FindEnd(Frame);
  if (Extent.Length == 0) {
    CheckSize(Frame.size());
    // Only an ended header block has had its length checked against the limit.
    if (FBodyLength && HeaderBlockEnded()) Extent.Expected = CountedLength();
  } else {
    Restart();
  }
  return Extent;
}

// One walk over the header lines finds both the empty line and the content-length. It
// works in locals: the frame's bytes may alias the members, which would otherwise be
// stored and loaded again for every line.
bool TVQStompFrameReader::ScanHeaderLines(std::string_view Frame) {
  const bool CarriageReturns = FCarriageReturns;
  const char* const Begin = Frame.data();
  const char* const End = Begin + Frame.size();
  const char* LineStart = Begin + FLineStart;
  std::optional<uint64_t> Length = FBodyLength;
  bool Ended = false;
  for (const char* Stop = FindLineEnd(Begin + FScanned, End); Stop != nullptr; Stop = FindLineEnd(LineStart, End)) {
    const std::string_view Line = LineBefore(LineStart, Stop, CarriageReturns);
    const bool Command = LineStart == Begin;
    LineStart = Stop + 1;
    if (Command) continue;
    Ended = Line.empty();
    if (Ended) break;
    MergeContentLengthLine(Length, Line);
  }
  FBodyLength = Length;
  FLineStart = static_cast<size_t>(LineStart - Begin);
  FScanned = Ended ? FLineStart : Frame.size();
  if (Ended) FBodyStart = FLineStart;
  return Ended;
}

size_t TVQStompFrameReader::FindEnd(std::string_view Frame) {
  if (!HeaderBlockEnded()) {
    if (!ScanHeaderLines(Frame)) return 0;
    if (FBodyLength) CheckSize(FBodyStart + std::min<uint64_t>(*FBodyLength, FMaxFrameSize) + 1);
  }
  if (!FBodyLength) {
    const size_t End = Frame.find(Nul, FScanned);
    if (End != std::string_view::npos) return End + 1;
    FScanned = Frame.size();
    return 0;
  }
  const size_t Length = CountedLength();
  if (Frame.size() < Length) return 0;
  if (Frame[Length - 1] != Nul)
    throw EVQStompFrameError("A counted body is not followed by NUL; the stream cannot be trusted");
  return Length;
}

}  // namespace vq
