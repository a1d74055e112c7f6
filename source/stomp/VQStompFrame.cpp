#include <vqstomp/VQStompFrame.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "stomp/VQStompFrameReader.h"
#include "support/VQTextUtils.h"

namespace vq {

namespace {

constexpr std::string_view HeaderBlockEnd{"\n\n"};
constexpr std::string_view HeaderBlockEndCR{"\n\r\n"};
constexpr char Escape = '\\';

bool HasHeaderBlockEnd(std::string_view Text, const TStompFrameRules& Rules) {
  constexpr auto None = std::string_view::npos;
  return Text.find(HeaderBlockEnd) != None || (Rules.CarriageReturns && Text.find(HeaderBlockEndCR) != None);
}

// A text cut inside its header block is completed with a terminator, which its lines
// then reach into; a body may simply end with the text. What the frame reader cut is
// whole: it ends with the NUL it was cut at.
bool NeedsCompleting(std::string_view Text, bool FromReader, const TStompFrameRules& Rules) {
  if (FromReader && Text.ends_with(NUL)) return false;
  // The header block's end comes first: looking for it reads less of a whole frame.
  return !HasHeaderBlockEnd(Text, Rules) && Text.find(FrameEnd) == std::string_view::npos;
}

char Unescaped(char Code, const TStompFrameRules& Rules) {
  switch (Code) {
    case 'n': return LF;
    case 'c': return ':';
    case Escape: return Escape;
    case 'r':
      if (Rules.CarriageReturns) return CR;
      break;
    default: break;
  }
  throw EVQStompError("Undefined escape sequence \"\\" + std::string(1, Code) + "\" in a header");
}

// Decodes the escapes of Size bytes at Part, the first at At, where they stand, and
// returns the decoded size. The text between escapes moves in runs: brokers escape the
// colons of their identifiers.
size_t UnescapeInPlace(char* Part, size_t Size, const char* At, const TStompFrameRules& Rules) {
  const char* const End = Part + Size;
  const char* From = Part;
  char* To = Part;
  for (; At != nullptr; At = static_cast<const char*>(std::memchr(From, Escape, static_cast<size_t>(End - From)))) {
    if (At + 1 == End) throw EVQStompError("A header ends with a lone \"\\\"");
    std::memmove(To, From, static_cast<size_t>(At - From));
    To += At - From;
    *To++ = Unescaped(At[1], Rules);
    From = At + 2;
  }
  std::memmove(To, From, static_cast<size_t>(End - From));
  return static_cast<size_t>(To - Part) + static_cast<size_t>(End - From);
}

// Decodes the parts of a header block, which come in the order of its text: the block is
// searched for escapes once, not each part, since most parts hold none.
class TBlockUnescaper {
public:
  TBlockUnescaper(std::string_view Block, const TStompFrameRules& Rules)
      : FEnd(Block.data() + Block.size()), FNext(Find(Block.data())), FRules(Rules) {}

  size_t operator()(char* Part, size_t Size) {
    // An escape before the first part stands in the command line, which is no header.
    if (FNext != nullptr && FNext < Part) FNext = Find(Part);
    if (FNext == nullptr || FNext >= Part + Size) return Size;
    const size_t Decoded = UnescapeInPlace(Part, Size, FNext, FRules);
    FNext = Find(Part + Size);
    return Decoded;
  }

private:
  const char* Find(const char* From) const {
    return static_cast<const char*>(std::memchr(From, Escape, static_cast<size_t>(FEnd - From)));
  }

  const char* const FEnd;
  const char* FNext;
  const TStompFrameRules& FRules;
};

// The escape that stands for C on the wire, or nullptr when C goes as it is.
const char* EscapeFor(char C, bool CarriageReturns) {
  switch (C) {
    case LF: return "\\n";
    case ':': return "\\c";
    case Escape: return "\\\\";
    case CR: return CarriageReturns ? "\\r" : nullptr;
    default: return nullptr;
  }
}

// The first byte at or after From that may need an escape (LF, CR, colon, backslash),
// or End. Eight bytes at a time: sent identifiers run long between their colons.
const char* FindEscapable(const char* From, const char* End) {
  constexpr uint64_t Ones = 0x0101010101010101;
  constexpr uint64_t Lows = 0x7F7F7F7F7F7F7F7F;
  // 0x80 in each byte of Word equal to C, and nothing elsewhere.
  const auto Matches = [](uint64_t Word, char C) {
    const uint64_t Zeroed = Word ^ (Ones * static_cast<unsigned char>(C));
    return ~(((Zeroed & Lows) + Lows) | Zeroed | Lows);
  };
  for (; End - From >= 8; From += 8) {
    uint64_t Word;
    std::memcpy(&Word, From, sizeof Word);
    const uint64_t Found = Matches(Word, LF) | Matches(Word, CR) | Matches(Word, ':') | Matches(Word, Escape);
    if (Found == 0) continue;
    const int Bit = std::endian::native == std::endian::little ? std::countr_zero(Found) : std::countl_zero(Found);
    return From + Bit / 8;
  }
  while (From != End && EscapeFor(*From, true) == nullptr) ++From;
  return From;
}

}  // namespace

void AppendEscaped(std::string& Out, std::string_view Text, bool CarriageReturns) {
  const char* From = Text.data();
  const char* const End = From + Text.size();
  for (const char* At = FindEscapable(From, End); At != End; At = FindEscapable(At + 1, End)) {
    const char* const Code = EscapeFor(*At, CarriageReturns);
    if (Code == nullptr) continue;
    Out.append(From, static_cast<size_t>(At - From)).append(Code, 2);
    From = At + 1;
  }
  Out.append(From, static_cast<size_t>(End - From));
}

void RaiseNoLine(std::string_view Text, size_t Position) {
  if (Position >= Text.size()) throw EIncompleteStompFrame("From out of bound.");
  throw EIncompleteStompFrame("End of Line not found.");
}

void ReadLine(std::string_view Text, size_t& Position, std::string& Line) {
  if (Text.empty()) return;
  std::string_view View;
  ReadLine(Text, Position, View);
  Line.assign(View);
}

const TStompHeaders& TVQStompFrame::List() const {
  if (FDecoded && !FListMade) {
    FHeaders = FBlock.Collect();
    FListMade = true;
  }
  return FHeaders;
}

TStompHeaders& TVQStompFrame::EditableList() {
  List();
  FDecoded = false;
  return FHeaders;
}

void TVQStompFrame::SetHeader(std::string_view Name, std::string_view Value) {
  StoreHeader(EditableList(), Name, Value);
}

std::string_view TVQStompFrame::HeaderText(std::string_view Name) const {
  if (FDecoded) return FBlock.Find(Name);
  const auto Existing = FindHeader(FHeaders, Name);
  return Existing == FHeaders.end() ? std::string_view() : Existing->Value;
}

bool TVQStompFrame::HasContentLength() const {
  return FDecoded ? FCounted : !HeaderText(ContentLengthName).empty();
}

void TVQStompFrame::RemoveHeader(std::string_view Name) { StoreHeader(EditableList(), Name, {}); }

void TVQStompFrame::ClearHeaders() {
  FDecoded = false;
  FHeaders.clear();
}

TStompHeaders TVQStompFrame::TakeHeaders() { return std::move(EditableList()); }

TStompHeaderBlock TVQStompFrame::TakeHeaderBlock() {
  Assert(FDecoded, "TakeHeaderBlock needs the headers a frame was decoded with");
  ClearHeaders();
  return std::move(FBlock);
}

TStompHeaderItem TVQStompFrame::GetHeaderItem(int32_t Index) const {
  if (Index < 0 || Index >= HeaderCount()) throw EVQStompError("index out of bound");
  return FHeaders[static_cast<size_t>(Index)];
}

std::string TVQStompFrame::Output() const {
  std::string Result;
  AppendFrame(Result, FCommand, List(), FBody);
  return Result;
}

// The reader's rules: a counted body must be followed by NUL (or end the text), any other
// body ends at its first NUL (or with the text).
std::string_view TVQStompFrame::BodyOf(const std::optional<uint64_t>& Length, std::string_view Rest) {
  if (!Length) return Rest.substr(0, Rest.find(NUL));
  if (Rest.size() < *Length) throw EIncompleteStompFrame("frame too short");
  const auto Counted = static_cast<size_t>(*Length);
  if (Rest.size() > Counted && Rest[Counted] != NUL) throw EVQStompError("frame ending error");
  return Rest.substr(0, Counted);
}


std::shared_ptr<IStompFrame> TVQStompFrame::Parse(std::string_view Text, const TStompFrameRules& Rules) {
  auto Frame = std::make_shared<TVQStompFrame>();
  ParseText(Text, nullptr, Rules, *Frame);
  return Frame;
}

std::shared_ptr<TVQStompFrame> TVQStompFrame::ParseTaking(std::string&& Text, const TStompFrameRules& Rules) {
  auto Frame = std::make_shared<TVQStompFrame>();
  ParseText(Text, &Text, Rules, *Frame);
  return Frame;
}

void TVQStompFrame::ParseTaking(std::string&& Text, TVQStompFrame& Into, const TStompFrameRules& Rules) {
  ParseText(Text, &Text, Rules, Into);
}

void TVQStompFrame::ParseText(std::string_view Text, std::string* Owner, const TStompFrameRules& Rules,
                              TVQStompFrame& Frame) {
  std::string Completed;
  if (NeedsCompleting(Text, Owner != nullptr, Rules)) {
    Completed.reserve(Text.size() + FrameEnd.size());
    Completed.append(Text).append(FrameEnd);
    Text = Completed;
  }
  const char* const Begin = Text.data();
  const char* const End = Begin + Text.size();
  const char* At = Begin;
  // As ReadLine, with fewer checks: every header received comes here.
  const auto NextLine = [&, CarriageReturns = Rules.CarriageReturns] {
    const char* const Stop = FindLineEnd(At, End);
    if (Stop == nullptr) RaiseNoLine(Text, static_cast<size_t>(At - Begin));
    const std::string_view Line = LineBefore(At, Stop, CarriageReturns);
    At = Stop + 1;
    return Line;
  };
  const std::string_view Command = NextLine();
  if (Command.empty()) throw EIncompleteStompFrame("Empty Command");
  // A reader's kept frame mostly holds the same command already.
  if (Frame.FCommand != Command) Frame.FCommand.assign(Command);
  Frame.ClearHeaders();
  // The broker's answer to CONNECT is never escaped.
  const TStompFrameRules HeaderRules{Rules.Escaping && Command != "CONNECTED", Rules.CarriageReturns};
  // The headers are kept as they stand in the text, which is copied once at the end;
  // escaped ones are then decoded within that copy.
  TStompHeaderBlock& Headers = Frame.FBlock;
  Headers.Restart();
  // The raw header decides on the content-length: no escape decodes to a digit or to a
  // letter of its name.
  std::optional<uint64_t> Length;
  for (std::string_view Line = NextLine(); !Line.empty(); Line = NextLine()) {
    const auto* const Colon = static_cast<const char*>(std::memchr(Line.data(), ':', Line.size()));
    if (Colon == nullptr) throw EVQStompError("header line error " + std::string(Line));
    const std::string_view Name{Line.data(), static_cast<size_t>(Colon - Line.data())};
    const std::string_view Value{Colon + 1, Line.size() - Name.size() - 1};
    Headers.AddWithin(Text, Name, Value);
    MergeContentLength(Length, Name, Value);
  }
  const size_t Position = static_cast<size_t>(At - Begin);
  Headers.KeepLines(Text.substr(0, Position));
  if (HeaderRules.Escaping)
    Headers.DecodeInPlace(TBlockUnescaper(Headers.Lines(), HeaderRules));
  Frame.FDecoded = true;
  Frame.FListMade = false;
  Frame.FCounted = Length.has_value();
  const std::string_view Body = BodyOf(Length, Text.substr(Position));
  // A large body moves into place within its text rather than into a copy.
  constexpr size_t TakenFrom = 64 * 1024;
  if (Owner != nullptr && Text.data() == Owner->data() && Body.size() >= TakenFrom) {
    Owner->erase(0, static_cast<size_t>(Body.data() - Owner->data()));
    Owner->resize(Body.size());
    Frame.FBody = std::move(*Owner);
  } else if (Frame.FBody.capacity() < Body.size()) {
    // Built anew rather than grown: assign's general path costs more.
    Frame.FBody = std::string(Body);
  } else {
    Frame.FBody.assign(Body);
  }
}

int64_t TVQStompFrame::GetContentLength(std::string_view HeaderText) {
  return static_cast<int64_t>(FindContentLength(HeaderText).value_or(0));
}

}  // namespace vq
