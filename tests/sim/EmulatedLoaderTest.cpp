/*
 * Checks the emulated loader by handing it raw reports and looking at its replies, its flash and
 * its counters, with no bus in between. Single commands are built as zeroed reports with a command
 * and a packet number. Programming runs go through a small host that keeps one request buffer
 * across packets, so leftovers of earlier packets reach the loader as they would from the real
 * host. A run has to begin with WriteAprom, which fixes start and total size; the Continue packets
 * carry neither and rely on the loader's own position.
 */
#include "sim/EmulatedLoader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "isp/IspPacket.h"
#include "sim/Cipher.h"

namespace padwright::sim {
namespace {

// Everything but the command and packet number is zero, so a test sets just the fields its command
// needs.
Report Request(std::uint32_t command, std::uint32_t packetNumber) {
  Report r{};
  PutLe32(Payload(r), kOffCommand, command);
  PutLe32(Payload(r), kOffPacketNumber, packetNumber);
  return r;
}

std::span<const std::uint8_t> Data(const Report& r) {
  return Payload(r).subspan(kOffData, kDataSize);
}

// A linear congruential generator makes the bytes, so the same size and seed give the same image
// in each run. A different seed gives an old image that can be told from a new one.
std::vector<std::uint8_t> TestImage(std::size_t size, std::uint32_t seed = 7) {
  std::vector<std::uint8_t> image(size);
  for (auto& b : image) {
    seed = seed * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(seed >> 16);
  }
  return image;
}

// Drives a programming run the way the host does: WriteAprom with up to 48 bytes, then Continue
// packets of 56 bytes whose tail keeps the previous request's bytes.
class Programmer {
 public:
  explicit Programmer(EmulatedLoader& loader) : loader_(loader) {}

  // Numbers the request in place before sending. Numbers go up by two, 3, 5, 7 and so on, because
  // the reply to each request takes the number in between.
  std::optional<Report> Send(Report& request) {
    PutLe32(Payload(request), kOffPacketNumber, packet_);
    packet_ += 2;
    last_ = request;
    return loader_.OnRequest(request);
  }

  std::optional<Report> First(std::uint32_t start, std::span<const std::uint8_t> image) {
    request_ = Request(kCmdWriteAprom, 0);
    PutLe32(Payload(request_), kOffData, start);
    // The size announced is that of the whole image, not of this chunk: the loader needs it to
    // erase the pages and to know where the last packet's image bytes end.
    PutLe32(Payload(request_), kOffData + 4, static_cast<std::uint32_t>(image.size()));
    // Start and size take 8 of the 56 data bytes, which leaves 48 for the image.
    sent_ = std::min(image.size(), kFirstChunkSize);
    std::copy_n(image.begin(), sent_, Payload(request_).begin() + kOffData + 8);
    return Send(request_);
  }

  // Needs First before it. The buffer is not cleared, so a short last chunk is followed by old
  // bytes: with a 49-byte image the second packet has 1 new byte and 55 from the first.
  std::optional<Report> Next(std::span<const std::uint8_t> image) {
    PutLe32(Payload(request_), kOffCommand, kCmdContinue);
    chunk_ = std::min(image.size() - sent_, kDataSize);
    std::copy_n(image.begin() + static_cast<std::ptrdiff_t>(sent_), chunk_,
                Payload(request_).begin() + kOffData);
    sent_ += chunk_;
    return Send(request_);
  }

  // Steps sent_ back by the last Continue chunk, so that the following Next carries the same bytes
  // again. Clearing chunk_ makes a second Resend in a row step back by nothing, in line with the
  // loader. Directly after First chunk_ is still 0, so the first chunk is not taken back.
  std::optional<Report> Resend() {
    PutLe32(Payload(request_), kOffCommand, kCmdResend);
    sent_ -= chunk_;
    chunk_ = 0;
    return Send(request_);
  }

  // Programs a whole image and returns the last reply.
  std::optional<Report> All(std::uint32_t start, std::span<const std::uint8_t> image) {
    // Stops early when a request gets no reply, and the caller then sees the empty optional.
    std::optional<Report> reply = First(start, image);
    while (reply && sent_ < image.size()) reply = Next(image);
    return reply;
  }

  std::size_t sent() const { return sent_; }

 private:
  EmulatedLoader& loader_;
  Report request_{};
  Report last_{};
  std::uint32_t packet_ = 3;
  std::size_t sent_ = 0;
  std::size_t chunk_ = 0;
};

TEST(EmulatedLoaderTest, EveryReplyEchoesTheRequestChecksumAndNumbersItOneUp) {
  EmulatedLoader loader;
  for (std::uint32_t command : {0xA4u, 0xA6u, 0xB1u, 0xA2u, 0xAAu, 0xC8u, 0x55u, 0xFFu, 0x00u}) {
    Report request = Request(command, 0x01020305);
    // Garbage in the data area counts for the echo.
    for (std::size_t i = 20; i < kPayloadSize; ++i)
      Payload(request)[i] = static_cast<std::uint8_t>(i * 3);
    // Byte 0 is the report ID, which lies outside the payload and so outside the checksum.
    request[0] = 0;
    const auto reply = loader.OnRequest(request);
    ASSERT_TRUE(reply) << std::hex << command;
    EXPECT_EQ((*reply)[0], 0) << std::hex << command;
    EXPECT_EQ(GetLe16(Payload(*reply), kOffChecksumEcho), Sum16(Payload(request)))
        << std::hex << command;
    EXPECT_EQ(GetLe32(Payload(*reply), kOffPacketNumber), 0x01020306u) << std::hex << command;
  }
}

TEST(EmulatedLoaderTest, IdentifyCommandsReportTheConfiguredValues) {
  EmulatedLoader loader(
      {.version = 34, .deviceId = 0x12345678, .config0 = 0xAABBCCDD, .config1 = 0x01020304});
  const auto version = loader.OnRequest(Request(kCmdGetVersion, 1));
  const auto deviceId = loader.OnRequest(Request(kCmdGetDeviceId, 3));
  const auto config = loader.OnRequest(Request(kCmdReadConfig, 5));
  ASSERT_TRUE(version && deviceId && config);
  EXPECT_EQ(Data(*version)[0], 34);
  // The version takes one byte, and the other 55 of the 56 data bytes must be zero.
  EXPECT_EQ(std::count(Data(*version).begin() + 1, Data(*version).end(), 0), 55);
  EXPECT_EQ(GetLe32(Data(*deviceId), 0), 0x12345678u);
  EXPECT_EQ(GetLe32(Data(*config), 0), 0xAABBCCDDu);
  EXPECT_EQ(GetLe32(Data(*config), 4), 0x01020304u);
}

TEST(EmulatedLoaderTest, DefaultsAreThoseOfAVersion38Loader) {
  EmulatedLoader loader;
  EXPECT_EQ(Data(*loader.OnRequest(Request(kCmdGetVersion, 1)))[0], 38);
  EXPECT_EQ(GetLe32(Data(*loader.OnRequest(Request(kCmdGetDeviceId, 1))), 0), 0x00235100u);
  const auto config = loader.OnRequest(Request(kCmdReadConfig, 1));
  EXPECT_EQ(GetLe32(Data(*config), 0), 0xFFFFFF7Fu);
  EXPECT_EQ(GetLe32(Data(*config), 4), 0xFFFFFFFFu);
}

TEST(EmulatedLoaderTest, SyncAndApromSizeAreAcceptedAndUnknownCommandsGetAnEmptyReply) {
  EmulatedLoader loader;
  Report sync = Request(kCmdSyncPacketNumber, 7);
  PutLe32(Payload(sync), kOffData, 7);
  ASSERT_TRUE(loader.OnRequest(sync));
  EXPECT_EQ(loader.syncedPacketNumber(), 7u);

  Report size = Request(kCmdSetApromSize, 9);
  PutLe32(Payload(size), kOffData, kApromSize);
  const auto sizeReply = loader.OnRequest(size);
  ASSERT_TRUE(sizeReply);
  EXPECT_EQ(loader.announcedApromSize(), kApromSize);
  EXPECT_TRUE(
      std::all_of(Data(*sizeReply).begin(), Data(*sizeReply).end(), [](auto b) { return b == 0; }));

  Report unknown = Request(0x1234, 11);
  // Filling the data area shows that an empty reply is really zeroed and not a copy of the
  // request.
  std::fill(Payload(unknown).begin() + kOffData, Payload(unknown).end(), std::uint8_t{0x5A});
  const auto unknownReply = loader.OnRequest(unknown);
  ASSERT_TRUE(unknownReply);
  EXPECT_EQ(GetLe16(Payload(*unknownReply), 0), Sum16(Payload(unknown)));
  EXPECT_TRUE(std::all_of(Data(*unknownReply).begin(), Data(*unknownReply).end(),
                          [](auto b) { return b == 0; }));
}

struct ImageCase {
  std::uint32_t start;
  std::size_t size;
};

// Found by GoogleTest through the argument's namespace. The stream is set back to decimal so that
// later numbers in the same message are not printed in hex.
void PrintTo(const ImageCase& c, std::ostream* os) {
  *os << c.size << " bytes at 0x" << std::hex << c.start << std::dec;
}

class ProgrammingTest : public ::testing::TestWithParam<ImageCase> {};

TEST_P(ProgrammingTest, WritesExactlyTheImageAndLeavesTheRestErased) {
  const auto [start, size] = GetParam();
  EmulatedLoader loader;
  const auto image = TestImage(size);
  Programmer host(loader);
  ASSERT_TRUE(host.All(start, image));
  EXPECT_EQ(loader.programmedBytes(), size);
  const auto flash = loader.aprom();
  EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin() + start));
  // Flash before the start and after the end must still read 0xFF. This catches a misplaced write
  // as well as leftover packet bytes written past the image.
  EXPECT_TRUE(std::all_of(flash.begin(), flash.begin() + start, [](auto b) { return b == 0xFF; }));
  EXPECT_TRUE(std::all_of(flash.begin() + start + static_cast<std::ptrdiff_t>(size), flash.end(),
                          [](auto b) { return b == 0xFF; }));
  EXPECT_EQ(loader.ApromChecksum(start, static_cast<std::uint32_t>(size)), Sum16(image));
}

// The sizes sit on the packet limits: 48 fills the first packet, 49 needs a second, 104 (48 + 56)
// fills two and 105 needs a third. The others start on a later page, fill the whole flash, or end
// on its last byte.
INSTANTIATE_TEST_SUITE_P(Sizes, ProgrammingTest,
                         ::testing::Values(ImageCase{0, 1}, ImageCase{0, 48}, ImageCase{0, 49},
                                           ImageCase{0, 104}, ImageCase{0, 105},
                                           ImageCase{0, 30000}, ImageCase{0x200, 777},
                                           ImageCase{0, kLoaderApromSize},
                                           ImageCase{kLoaderApromSize - 60, 60}),
                         [](const ::testing::TestParamInfo<ImageCase>& param) {
                           // Test names may hold just letters, digits and underscores, so the
                           // start is written in decimal: 0x200 becomes Start512_Size777.
                           return "Start" + std::to_string(param.param.start) + "_Size" +
                                  std::to_string(param.param.size);
                         });

TEST(EmulatedLoaderTest, TheTailOfAShortLastChunkIsNotWritten) {
  EmulatedLoader loader;
  const auto image = TestImage(49);
  Programmer host(loader);
  ASSERT_TRUE(host.First(0, image));
  ASSERT_TRUE(host.Next(image));  // carries 1 image byte and 55 bytes of the first packet
  EXPECT_EQ(loader.aprom()[48], image[48]);
  // Looking up to byte 512 covers the rest of the first page, where the 55 leftover bytes would
  // have landed.
  EXPECT_TRUE(std::all_of(loader.aprom().begin() + 49, loader.aprom().begin() + 512,
                          [](auto b) { return b == 0xFF; }));
}

TEST(EmulatedLoaderTest, RunningChecksumFromVersion35On) {
  // 34 and 35 lie on either side of the change: the older loader leaves the sum at 0 in its
  // programming replies.
  for (std::uint8_t version : {34, 35, 38}) {
    EmulatedLoader loader({.version = version});
    const auto image = TestImage(500);
    Programmer host(loader);
    auto reply = host.First(0, image);
    ASSERT_TRUE(reply);
    const std::uint16_t firstSum = Sum16(std::span(image).first(48));
    EXPECT_EQ(GetLe16(Data(*reply), 0), version >= 35 ? firstSum : 0) << int{version};
    while (host.sent() < image.size()) {
      reply = host.Next(image);
      ASSERT_TRUE(reply);
      const std::uint16_t soFar = Sum16(std::span(image).first(host.sent()));
      EXPECT_EQ(GetLe16(Data(*reply), 0), version >= 35 ? soFar : 0) << int{version};
    }
    // An explicit checksum query gives the sum for all three versions, so a host can still verify
    // an image on a version 34 loader.
    Report query = Request(kCmdGetChecksum, 99);
    PutLe32(Payload(query), kOffData, 0);
    PutLe32(Payload(query), kOffData + 4, 500);
    const auto sum = loader.OnRequest(query);
    ASSERT_TRUE(sum);
    EXPECT_EQ(GetLe16(Data(*sum), 0), Sum16(image)) << int{version};
  }
}

TEST(EmulatedLoaderTest, ResendRewindsTheLastChunkSoItsRepeatLandsInPlace) {
  EmulatedLoader loader;
  const auto image = TestImage(300);
  Programmer host(loader);
  ASSERT_TRUE(host.First(0, image));
  ASSERT_TRUE(host.Next(image));  // bytes 48..103
  ASSERT_TRUE(host.Next(image));  // bytes 104..159
  EXPECT_EQ(loader.programmedBytes(), 160u);
  // The last chunk was 56 bytes, so the loader goes back from 160 to 104.
  const auto resendReply = host.Resend();
  ASSERT_TRUE(resendReply);
  EXPECT_EQ(loader.programmedBytes(), 104u);
  EXPECT_EQ(loader.resendsHandled(), 1u);
  // A second Resend in a row does not rewind further.
  ASSERT_TRUE(host.Resend());
  EXPECT_EQ(loader.programmedBytes(), 104u);
  std::optional<Report> reply;
  while (host.sent() < image.size()) reply = host.Next(image);
  ASSERT_TRUE(reply);
  // The final sum matches only if the rewind also took the repeated chunk out of the running
  // checksum; otherwise those bytes would count twice.
  EXPECT_EQ(GetLe16(Data(*reply), 0), Sum16(image));
  EXPECT_TRUE(std::equal(image.begin(), image.end(), loader.aprom().begin()));
}

TEST(EmulatedLoaderTest, WriteAppromErasesTheTouchedPagesOnlyAndTakesLongest) {
  EmulatedLoader loader;
  Programmer first(loader);
  const auto old = TestImage(3000, 99);
  ASSERT_TRUE(first.All(0, old));

  Programmer second(loader);
  const auto image = TestImage(600);  // pages 0 and 1
  ASSERT_TRUE(second.First(0, image));
  // Read before the next request, which replaces the value.
  const std::uint32_t eraseUs = loader.lastProcessingUs();
  // 600 bytes from address 0 touch two 512-byte pages, and the first chunk of 48 bytes is 12 words
  // of 4 bytes. The next packet has 56 bytes, 14 words, and erases nothing.
  EXPECT_EQ(eraseUs, kCommandOverheadUs + 2 * kPageEraseUs + 12 * kWordProgramUs);
  // Page 1 beyond the first chunk is erased, page 2 keeps the old image.
  EXPECT_TRUE(std::all_of(loader.aprom().begin() + 48, loader.aprom().begin() + 1024,
                          [](auto b) { return b == 0xFF; }));
  EXPECT_TRUE(std::equal(old.begin() + 1024, old.end(), loader.aprom().begin() + 1024));
  ASSERT_TRUE(second.Next(image));
  EXPECT_EQ(loader.lastProcessingUs(), kCommandOverheadUs + 14 * kWordProgramUs);
  EXPECT_GT(eraseUs, 10 * loader.lastProcessingUs());
}

TEST(EmulatedLoaderTest, EncipheredLoaderStoresAndSumsThePlainBytes) {
  EmulatedLoader loader({.enciphered = true});
  const auto plain = TestImage(1000);
  auto wire = plain;
  // The cipher depends on the address, so the bytes are enciphered from the same start at which
  // they are programmed.
  EncipherBytes(0x100, wire);
  Programmer host(loader);
  const auto reply = host.All(0x100, wire);
  ASSERT_TRUE(reply);
  EXPECT_TRUE(std::equal(plain.begin(), plain.end(), loader.aprom().begin() + 0x100));
  EXPECT_EQ(GetLe16(Data(*reply), 0), Sum16(plain));
  // If the cipher changed nothing, the checks above would pass for a loader that stores the wire
  // bytes as they come.
  EXPECT_NE(Sum16(plain), Sum16(wire));
}

TEST(EmulatedLoaderTest, WritesOutsideTheApromAreRefusedWithoutReply) {
  struct Case {
    std::uint32_t start;
    std::uint32_t size;
  };
  // The ranges begin at the end of the flash, run one byte past it, or are one byte too long. The
  // last wraps: 0xFFFFFFF0 + 0x20 is 0x10 in 32 bits, so a check on that sum alone would let it
  // through.
  for (const Case c : {Case{kLoaderApromSize, 1}, Case{kLoaderApromSize - 10, 11},
                       Case{0, kLoaderApromSize + 1}, Case{0xFFFFFFF0u, 0x20}}) {
    EmulatedLoader loader;
    Report request = Request(kCmdWriteAprom, 3);
    PutLe32(Payload(request), kOffData, c.start);
    PutLe32(Payload(request), kOffData + 4, c.size);
    std::fill(Payload(request).begin() + 16, Payload(request).end(), std::uint8_t{0});
    EXPECT_FALSE(loader.OnRequest(request)) << c.start << "+" << c.size;
    EXPECT_FALSE(loader.programming());
    EXPECT_TRUE(std::all_of(loader.aprom().begin(), loader.aprom().end(),
                            [](auto b) { return b == 0xFF; }));
    // A Continue without an accepted WriteAprom writes nothing.
    EXPECT_TRUE(loader.OnRequest(Request(kCmdContinue, 5)));
    EXPECT_TRUE(std::all_of(loader.aprom().begin(), loader.aprom().end(),
                            [](auto b) { return b == 0xFF; }));
  }
}

TEST(EmulatedLoaderTest, RunAppromIsNotAnsweredAndEndsTheLoader) {
  EmulatedLoader loader;
  EXPECT_FALSE(loader.runRequested());
  EXPECT_FALSE(loader.OnRequest(Request(kCmdRunAprom, 9)));
  EXPECT_TRUE(loader.runRequested());
  // Once the run is requested the loader is gone, so even a command it answered before gets no
  // reply.
  EXPECT_FALSE(loader.OnRequest(Request(kCmdGetVersion, 11)));
}

TEST(EmulatedLoaderTest, ARequestShorterThanAReportIsIgnored) {
  EmulatedLoader loader;
  const Report request = Request(kCmdGetVersion, 1);
  // One byte short: a full report is the ID byte and 64 bytes of payload. Such a request is not
  // counted as handled either.
  EXPECT_FALSE(loader.OnRequest(std::span(request).first(64)));
  EXPECT_EQ(loader.requestsHandled(), 0u);
  EXPECT_TRUE(loader.OnRequest(request));
}

TEST(EmulatedLoaderTest, ChecksumQueriesAreClippedToTheAprom) {
  EmulatedLoader loader;
  // Erased flash is all 0xFF, and the sum keeps just its low 16 bits.
  EXPECT_EQ(loader.ApromChecksum(0, kLoaderApromSize),
            static_cast<std::uint16_t>(0xFF * kLoaderApromSize));
  // Two bytes are left before the end, so of the 100 asked for 2 * 0xFF = 0x1FE is summed. A range
  // starting at the end is empty and sums to 0.
  EXPECT_EQ(loader.ApromChecksum(kLoaderApromSize - 2, 100), 0x1FE);
  EXPECT_EQ(loader.ApromChecksum(kLoaderApromSize, 100), 0);
  EXPECT_EQ(loader.ApromChecksum(10, 0), 0);
}

}  // namespace
}  // namespace padwright::sim
