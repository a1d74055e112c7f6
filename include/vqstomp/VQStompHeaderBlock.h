#pragma once

/// @file
/// The headers of a decoded frame as they came, without a string for each.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <vqstomp/VQStompTypes.h>

namespace vq {

/// The headers of a decoded frame in the order they came, repeated names and empty values
/// included, their names and values in one text: decoding a frame builds no string and no
/// list for its headers. Find and Collect apply the header list's rules (StoreHeader): a
/// name's last value counts, and an empty one removes it.
class TStompHeaderBlock {
public:
  /// An empty block. Not "= default": the places of headers to come are left unset.
  TStompHeaderBlock() noexcept {}
  TStompHeaderBlock(const TStompHeaderBlock& Other) = default;
  TStompHeaderBlock& operator=(const TStompHeaderBlock& Other) = default;
  /// Other is left empty.
  TStompHeaderBlock(TStompHeaderBlock&& Other) noexcept
      : FText(std::move(Other.FText)), FMore(std::move(Other.FMore)), FCount(std::exchange(Other.FCount, 0)) {
    CopyPlaces(Other);
  }
  /// Other is left empty.
  TStompHeaderBlock& operator=(TStompHeaderBlock&& Other) noexcept;
  ~TStompHeaderBlock() = default;

  /// Empties the block, keeping its storage.
  void Restart();
  /// Appends a header, copying its name and value to the end of the block's text. Raises
  /// EVQStompFrameError when the block would pass 4 GiB.
  void Add(std::string_view Name, std::string_view Value) {
    const size_t NameAt = FText.size();
    FText.append(Name).append(Value);
    Append(NameAt, Name.size(), NameAt + Name.size(), Value.size());
  }
  /// Appends a header whose name and value stand within Lines, copying nothing: KeepLines
  /// then copies Lines once for all of them. A block is filled this way or by Add, not both.
  void AddWithin(std::string_view Lines, std::string_view Name, std::string_view Value) {
    Append(static_cast<size_t>(Name.data() - Lines.data()), Name.size(), static_cast<size_t>(Value.data() - Lines.data()),
           Value.size());
  }
  /// Copies the text that the headers of AddWithin stand in.
  void KeepLines(std::string_view Lines) { FText.assign(Lines); }
  /// That copy, as DecodeInPlace finds it.
  std::string_view Lines() const { return FText; }
  /// Rewrites every name and value where it stands: Decode(Part, Size) returns the size of
  /// what it made of the Size bytes at Part, which may not be more. Escaped headers are
  /// decoded so, within the one copy of their lines.
  template <typename TDecode>
  void DecodeInPlace(TDecode&& Decode) {
    for (size_t I = 0; I < FCount; ++I) {
      TSpan& Span = Place(I);
      Span.NameSize = static_cast<uint32_t>(Decode(FText.data() + Span.NameAt, size_t{Span.NameSize}));
      Span.ValueSize = static_cast<uint32_t>(Decode(FText.data() + Span.ValueAt, size_t{Span.ValueSize}));
    }
  }
  /// How many headers came, repeated names included.
  size_t Count() const { return FCount; }
  /// The header at Index (below Count()) as it came; valid while the block is unchanged.
  TStompHeaderView operator[](size_t Index) const {
    const TSpan& Span = Place(Index);
    const char* Text = FText.data();
    return {{Text + Span.NameAt, Span.NameSize}, {Text + Span.ValueAt, Span.ValueSize}};
  }
  /// The value of Name, in any ASCII case, by the list's rules; empty when there is none.
  std::string_view Find(std::string_view Name) const;
  /// The header list by StoreHeader's rules, in time linear in the number of headers.
  TStompHeaders Collect() const;

private:
  struct TSpan {
    uint32_t NameAt;
    uint32_t NameSize;
    uint32_t ValueAt;
    uint32_t ValueSize;
  };
  // A frame mostly has a few headers: their places need no allocation of their own.
  static constexpr size_t InPlace = 10;

  // Inline: every header received comes here.
  void Append(size_t NameAt, size_t NameSize, size_t ValueAt, size_t ValueSize) {
    if (ValueAt + ValueSize > std::numeric_limits<uint32_t>::max()) RaiseTooLarge();
    const TSpan Span{static_cast<uint32_t>(NameAt), static_cast<uint32_t>(NameSize), static_cast<uint32_t>(ValueAt),
                     static_cast<uint32_t>(ValueSize)};
    if (FCount < InPlace)
      FFew[FCount] = Span;
    else
      FMore.push_back(Span);
    ++FCount;
  }
  const TSpan& Place(size_t Index) const { return Index < InPlace ? FFew[Index] : FMore[Index - InPlace]; }
  TSpan& Place(size_t Index) { return const_cast<TSpan&>(std::as_const(*this).Place(Index)); }
  [[noreturn]] static void RaiseTooLarge();
  // The places not in use were never set, but copying them as bytes is harmless and
  // cheaper than copying only those in use.
  void CopyPlaces(const TStompHeaderBlock& Other) noexcept { std::memcpy(FFew.data(), Other.FFew.data(), sizeof FFew); }

  std::string FText;
  // Only the first FCount places are set.
  std::array<TSpan, InPlace> FFew;
  std::vector<TSpan> FMore;
  size_t FCount = 0;
};

}  // namespace vq
