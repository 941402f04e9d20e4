// What the commands share in telling their result: number formats, the JSON or human ending, the
// loader and failure objects, and finding the loader with the trace opened beside it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "cli/DeviceWaiter.h"
#include "cli/FirmwareFile.h"
#include "cli/Output.h"
#include "cli/TraceWriter.h"
#include "hid/DeviceServices.h"
#include "isp/UpdateEngine.h"

namespace padwright::cli {

using Json = nlohmann::ordered_json;

std::string Hex16(std::uint16_t v);
std::string Hex32(std::uint32_t v);
std::string UsbId(std::uint16_t vendorId, std::uint16_t productId);
std::string Seconds(Milliseconds ms);

// How a command ends: a JSON object (verdict first) or one human line on stdout. Returns
// `exitCode`.
int Finish(Console& console, bool json, Json result, int exitCode, const std::string& message);

// A command given an edition name that does not exist.
int UnknownEdition(Console& console, bool json, const char* command, const std::string& name);

// The loader as a complete connect sequence read it.
Json LoaderJson(const IspSession& session);
// What a failed connect sequence got to read before it stopped (empty when nothing).
Json PartialLoaderJson(const UpdateEngine& engine);
// The typed failure: phase, cause and the details that belong to them.
Json FailureJson(const UpdateFailure& failure);
// The trace's summary for the result.
Json TraceJson(const std::string& path, const TraceWriter& trace);

// A --firmware file: path, size, Sum16, the expected checksum and where it came from.
Json FirmwareJson(const FirmwareFile& file);
// Tells on stderr what is about to be written from a --firmware file and the checksum expected.
void NoteFirmware(Console& console, const FirmwareFile& file);

// Opens the trace file when one was asked for; false (with the reason in `error`) when it cannot
// be written.
bool OpenTrace(const std::string& path, DeviceServices& os, std::unique_ptr<TraceWriter>& trace,
               std::string& error);

// Looks for the loader and keeps it open in the engine's handle; with `wait`, until it comes.
bool FindLoader(UpdateEngine& engine, DeviceWaiter& waiter, bool wait,
                const std::function<void(std::string_view)>& note);

extern const std::string_view kNoLoaderReason;

}  // namespace padwright::cli
