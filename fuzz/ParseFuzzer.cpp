// Parse must take any text: a frame, or an exception of the library's own, never a crash.
// A decoded frame answers for a header from the headers as they came and makes its list
// from them: both must give the same value for every name. Escapes decoded in place must
// read as a plain decoder, a byte at a time, reads the same headers undecoded, and that
// decoder must read any text escaped for STOMP 1.2 as the text itself.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include <vqstomp/VQStompFrame.h>

namespace {

void CheckAnswersAgree(const vq::TVQStompFrame& Frame) {
  const vq::TStompHeaders List = Frame.GetHeaders();
  for (const auto& Header : List)
    if (Frame.GetHeader(Header.Name) != Header.Value) std::abort();
}

std::optional<std::string> PlainlyUnescaped(std::string_view Raw) {
  std::string Out;
  for (size_t I = 0; I < Raw.size(); ++I) {
    if (Raw[I] != '\\') {
      Out += Raw[I];
      continue;
    }
    if (++I == Raw.size()) return std::nullopt;
    switch (Raw[I]) {
      case 'n': Out += '\n'; break;
      case 'c': Out += ':'; break;
      case 'r': Out += '\r'; break;
      case '\\': Out += '\\'; break;
      default: return std::nullopt;
    }
  }
  return Out;
}

std::optional<vq::TStompHeaderBlock> BlockOf(std::string_view Text, const vq::TStompFrameRules& Rules) {
  try {
    vq::TVQStompFrame Frame;
    vq::TVQStompFrame::ParseTaking(std::string(Text), Frame, Rules);
    if (Frame.GetCommand() == "CONNECTED") return std::nullopt;  // never escaped
    return Frame.TakeHeaderBlock();
  } catch (const vq::Exception&) {
    return std::nullopt;
  }
}

void CheckDecodingAgrees(std::string_view Text) {
  const auto Raw = BlockOf(Text, {false, true});
  if (!Raw) return;
  const auto Decoded = BlockOf(Text, vq::TStompFrameRules::Of(vq::TStompVersion::V1_2));
  bool Decodable = true;
  for (size_t I = 0; I < Raw->Count() && Decodable; ++I) {
    const auto Name = PlainlyUnescaped((*Raw)[I].Name);
    const auto Value = PlainlyUnescaped((*Raw)[I].Value);
    Decodable = Name && Value;
    if (Decodable && Decoded && ((*Decoded)[I].Name != *Name || (*Decoded)[I].Value != *Value)) std::abort();
  }
  if (Decodable != Decoded.has_value()) std::abort();
}

void CheckEscapingInverts(std::string_view Text) {
  std::string Escaped;
  vq::AppendEscaped(Escaped, Text, true);
  if (PlainlyUnescaped(Escaped) != Text) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  try {
    const std::string_view Text(reinterpret_cast<const char*>(Data), Size);
    const auto Frame = vq::TVQStompFrame::Parse(Text);
    (void)Frame->Output();
    CheckAnswersAgree(static_cast<const vq::TVQStompFrame&>(*Frame));
    CheckAnswersAgree(*vq::TVQStompFrame::ParseTaking(std::string(Text), vq::TStompFrameRules::Of(vq::TStompVersion::V1_2)));
  } catch (const vq::Exception&) {
  }
  CheckDecodingAgrees(std::string_view(reinterpret_cast<const char*>(Data), Size));
  CheckEscapingInverts(std::string_view(reinterpret_cast<const char*>(Data), Size));
  return 0;
}
