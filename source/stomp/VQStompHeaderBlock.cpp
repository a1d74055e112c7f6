#include <vqstomp/VQStompHeaderBlock.h>

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "support/VQTextUtils.h"

namespace vq {

namespace {

// Makes a header list by the list's rules in time linear in the number of headers, as a
// frame may carry thousands: past a few, names are found through an index.
class THeaderCollector {
public:
  explicit THeaderCollector(size_t Expected) { FHeaders.reserve(Expected); }

  // The list, once every header is stored.
  TStompHeaders Take() && {
    Compact();
    return std::move(FHeaders);
  }

  void Store(std::string_view Name, std::string_view Value) {
    if (FIndex.empty() && FHeaders.size() < IndexFrom) return StoreAmongFew(Name, Value);
    if (FIndex.empty()) BuildIndex();
    const auto Found = FIndex.find(Folded(Name));
    if (Value.empty()) {
      if (Found == FIndex.end()) return;
      FRemoved.push_back(Found->second);
      FIndex.erase(Found);
    } else if (Found != FIndex.end()) {
      FHeaders[Found->second] = {std::string(Name), std::string(Value)};
    } else {
      FIndex.emplace(Folded(Name), FHeaders.size());
      FHeaders.emplace_back(TInPlace{Name, Value});
    }
  }

private:
  static constexpr size_t IndexFrom = 16;

  // Becomes the item right where emplace_back puts it: a braced item would be built
  // aside, then moved and destroyed.
  struct TInPlace {
    std::string_view Name;
    std::string_view Value;
    operator TStompHeaderItem() const { return {std::string(Name), std::string(Value)}; }
  };

  static uint64_t LengthBit(std::string_view Name) { return uint64_t{1} << (Name.size() % 64); }

  // A name of a length not seen yet is no duplicate: most headers need no search.
  void StoreAmongFew(std::string_view Name, std::string_view Value) {
    if ((FLengths & LengthBit(Name)) != 0 || Value.empty()) return StoreHeader(FHeaders, Name, Value);
    FLengths |= LengthBit(Name);
    FHeaders.emplace_back(TInPlace{Name, Value});
  }

  static std::string Folded(std::string_view Name) {
    std::string Key(Name);
    for (char& C : Key)
      if (C >= 'a' && C <= 'z') C = static_cast<char>(C - 32);
    return Key;
  }

  void BuildIndex() {
    for (size_t I = 0; I < FHeaders.size(); ++I) FIndex.emplace(Folded(FHeaders[I].Name), I);
  }

  // Removed entries leave at the end, all at once.
  void Compact() {
    if (FRemoved.empty()) return;
    std::vector<bool> Gone(FHeaders.size());
    for (const size_t I : FRemoved) Gone[I] = true;
    size_t Kept = 0;
    for (size_t I = 0; I < FHeaders.size(); ++I) {
      if (Gone[I]) continue;
      if (Kept != I) FHeaders[Kept] = std::move(FHeaders[I]);
      ++Kept;
    }
    FHeaders.resize(Kept);
  }

  TStompHeaders FHeaders;
  // Bit n: some name has a length of n modulo 64.
  uint64_t FLengths = 0;
  std::unordered_map<std::string, size_t> FIndex;
  std::vector<size_t> FRemoved;
};

}  // namespace

TStompHeaderBlock& TStompHeaderBlock::operator=(TStompHeaderBlock&& Other) noexcept {
  if (this == &Other) return *this;
  FText = std::move(Other.FText);
  FMore = std::move(Other.FMore);
  FCount = std::exchange(Other.FCount, 0);
  CopyPlaces(Other);
  Other.FText.clear();
  Other.FMore.clear();
  return *this;
}

void TStompHeaderBlock::Restart() {
  FText.clear();
  FMore.clear();
  FCount = 0;
}

void TStompHeaderBlock::RaiseTooLarge() {
  throw EVQStompFrameError("The header block of a frame is larger than 4 GiB");
}

// From the last header back: the first that has the name decides, an empty value
// included.
std::string_view TStompHeaderBlock::Find(std::string_view Name) const {
  for (size_t I = FCount; I-- > 0;) {
    // Most names differ in length: their text is not even looked at.
    if (Place(I).NameSize != Name.size()) continue;
    const TStompHeaderView Header = (*this)[I];
    if (SameText(Header.Name, Name)) return Header.Value;
  }
  return {};
}

TStompHeaders TStompHeaderBlock::Collect() const {
  THeaderCollector Collector(FCount);
  for (size_t I = 0; I < FCount; ++I) {
    const TStompHeaderView Header = (*this)[I];
    Collector.Store(Header.Name, Header.Value);
  }
  return std::move(Collector).Take();
}

}  // namespace vq
