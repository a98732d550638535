// What decoding a hostile AMF0 message costs in memory. The heap is counted through the global
// operator new of this test program, so it has an executable of its own.
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "net/AmfText.h"
#include "net/rtmpcore/Amf0.h"

namespace {

std::atomic<int64_t> liveBytes{0};
std::atomic<int64_t> peakBytes{0};
std::atomic<int64_t> allocatedBytes{0};  // ever, freed or not

void* Allocate(size_t size) {
  void* p = std::malloc(size ? size : 1);
  if (!p) throw std::bad_alloc();
  const int64_t live = liveBytes += static_cast<int64_t>(malloc_usable_size(p));
  allocatedBytes += static_cast<int64_t>(malloc_usable_size(p));
  int64_t peak = peakBytes;
  while (live > peak && !peakBytes.compare_exchange_weak(peak, live)) {
  }
  return p;
}

void Release(void* p) {
  if (!p) return;
  liveBytes -= static_cast<int64_t>(malloc_usable_size(p));
  std::free(p);
}

}  // namespace

void* operator new(size_t size) { return Allocate(size); }
void* operator new[](size_t size) { return Allocate(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, size_t) noexcept { Release(p); }
void operator delete[](void* p, size_t) noexcept { Release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Release(p); }

namespace qln::rtmp {
namespace {

constexpr int kDepth = 63;

// {a: {a: ... {s: <text>} ...}} nested kDepth deep, as one value on the wire.
Bytes NestedObject(size_t textLength) {
  AmfValue value = AmfValue::Object({{"s", AmfValue::String(std::string(textLength, 'x'))}});
  for (int i = 1; i < kDepth; ++i) value = AmfValue::Object({{"a", value}});
  return EncodeAmf0(value);
}

// Peak heap growth while `fn` runs, in bytes.
template <typename Fn>
int64_t PeakGrowth(Fn&& fn) {
  const int64_t before = liveBytes;
  peakBytes = before;
  fn();
  return peakBytes - before;
}

// Bytes allocated while `fn` runs, whether freed again or not: the work of building a text.
template <typename Fn>
int64_t Allocated(Fn&& fn) {
  const int64_t before = allocatedBytes;
  fn();
  return allocatedBytes - before;
}

TEST(Amf0MemoryTest, DeeplyNestedValueCostsAboutItsOwnSize) {
  const Bytes wire = NestedObject(16u << 20);
  size_t decoded = 0;
  const int64_t growth = PeakGrowth([&] {
    Amf0Reader reader(wire);
    const AmfValue value = reader.Read();
    decoded = value.properties().size();
  });
  EXPECT_EQ(decoded, 1u);
  // The text once, plus small change: not once per level.
  EXPECT_LT(growth, 2 * static_cast<int64_t>(wire.size()));
}

TEST(Amf0MemoryTest, ReferencesShareWhatTheyPointTo) {
  // [<nested object with 1 MiB of text>, ref 1 x 15]: the most copied text allowed.
  const Bytes nested = NestedObject(1u << 20);
  Bytes wire = {0x0A, 0, 0, 0, 16};
  wire.insert(wire.end(), nested.begin(), nested.end());
  for (int i = 0; i < 15; ++i) wire.insert(wire.end(), {0x07, 0, 1});
  size_t elements = 0;
  const int64_t growth = PeakGrowth([&] {
    Amf0Reader reader(wire);
    elements = reader.Read().elements().size();
  });
  EXPECT_EQ(elements, 16u);
  EXPECT_LT(growth, 2 * static_cast<int64_t>(wire.size()));
}

// Every server call is logged through a text form of its values, cut for the log afterwards: a
// deeply nested command must cost about the size of its text to write out, not once per level
// (which stalled the network thread for seconds per hostile command).
TEST(Amf0MemoryTest, TextsOfADeeplyNestedValueAreWrittenOnce) {
  const Bytes wire = NestedObject(16u << 20);
  const AmfValue value = Amf0Reader(wire).Read();
  const std::vector<std::pair<const char*, std::string (*)(const AmfValue&)>> forms = {
      {"ToString", [](const AmfValue& v) { return v.ToString(); }},
      {"AmfValueText", [](const AmfValue& v) { return qln::AmfValueText(v); }},
  };
  for (const auto& [name, text] : forms) {
    SCOPED_TRACE(name);
    size_t length = 0;
    const int64_t allocated = Allocated([&, text = text] { length = text(value).size(); });
    EXPECT_GT(length, 16u << 20);
    EXPECT_LT(allocated, 4 * static_cast<int64_t>(length));
  }
}

}  // namespace
}  // namespace qln::rtmp
