/*
 * Supplies the plain functions around a timed transfer: before it, an update file is split into
 * messages; during it, replies are sifted for acknowledgement statuses; after it, the collected
 * microsecond samples are boiled down to one line on stdout. The functions share no state, so the
 * caller carries messages and timings from one to the next.
 */
#include "BenchCommon.h"

#include "core/ByteSource.h"
#include "core/UpdateFile.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <numeric>

namespace bench
{
Timings::Timings()
{
    // Up to 8192 samples per list go in without a reallocation, which would otherwise fall inside
    // a timed transfer.
    for (auto* v : {&sends, &roundTrips, &handoffs})
        v->reserve(8192);
}

double percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    // Nearest rank, rounded by the added 0.5, with no interpolation: of 4 values the median is
    // index 2 (1.5 + 0.5), the upper of the middle two; of 10 values the 0.99 percentile is index
    // 9.
    const auto rank = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(rank, values.size() - 1)];
}

long residentKilobytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    // atol skips the blanks after the six-character label and stops at the unit.
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return -1;
}

void printResult(const char* mode, const std::string& file, int run, std::uint8_t result, double ms,
                 std::size_t messages, const Timings& timings)
{
    std::printf(
        "result mode=%s file=%s run=%d status=%u ms=%.1f messages=%zu rtt_median_us=%.0f "
        "rtt_p99_us=%.0f rtt_sum_ms=%.1f send_median_us=%.0f handoff_median_us=%.0f handoff_p99_us=%.0f "
        "end_wait_ms=%.1f rss_kb=%ld\n",
        mode, file.c_str(), run, static_cast<unsigned>(result), ms, messages,
        percentile(timings.roundTrips, 0.5), percentile(timings.roundTrips, 0.99),
        std::accumulate(timings.roundTrips.begin(), timings.roundTrips.end(), 0.0) / 1000.0,
        percentile(timings.sends, 0.5), percentile(timings.handoffs, 0.5), percentile(timings.handoffs, 0.99),
        timings.endWaitMs, residentKilobytes());
    std::fflush(stdout);
}

std::vector<std::vector<std::uint8_t>> readMessages(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                          std::istreambuf_iterator<char>());
    quor::MemoryByteSource source{quor::Bytes(bytes)};
    quor::MessageReader reader(source);
    std::vector<std::vector<std::uint8_t>> messages;
    // Anything but a message ends the loop, so a file that breaks off midway still yields the
    // messages before that point.
    while (reader.next() == quor::MessageRead::message)
        messages.emplace_back(reader.message().begin(), reader.message().end());
    return messages;
}

std::optional<std::uint8_t> ackStatusOf(quor::Bytes message)
{
    if (!quor::hasQuorHeader(message, quor::sysex::defaultDeviceId) ||
        message[quor::sysex::commandByte] != quor::command::firmwareAck)
        return std::nullopt;
    return quor::readFirmwareAckStatus(message);
}

std::string Fingerprint::text() const
{
    // The longest text is 20 digits, a dash, 16 hex digits and the terminator, 38 bytes.
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%llu-%016llx", static_cast<unsigned long long>(count),
                  static_cast<unsigned long long>(hash));
    return buffer;
}
} // namespace bench
