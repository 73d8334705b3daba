// Running the steps of a scripted run: each step through the command a person would start, and
// the line watched while the board's bytes are shown.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "line/port_names.h"
#include "program/settings.h"
#include "run/headless_machine.h"
#include "run/script.h"
#include "run/steps.h"
#include "serial/serial.h"
#include "transfer/transfer.h"

namespace run {

// Runs one step on `machine`, filling its counts; false with the reason when it failed. `from`
// counts the bytes received before the previous step began.
bool RunStep(HeadlessMachine& machine, transfer::Transfers& transfers, const Step& step,
             uint64_t from, StepResult& result, char* reason, size_t size);

// The counts of a step that is still under way (a signal ends it): the bytes on `link` since
// `sent_from`, and for a download or burn what its transfer sent so far.
void TakeCountsSoFar(const serial::Link& link, const transfer::Transfers& transfers,
                     const Step& step, uint64_t sent_from, StepResult& result);

// What an ok step's line says went out: "930 characters, 22 records sent".
void SayWhatWentOut(const Step& step, const StepResult& result, char* out, size_t size);

// Shows what the board sends until the line is quiet: the answer to the start-up "h" then
// belongs to no step.
void AwaitQuietLine(HeadlessMachine& machine, serial::Link& link);

// A reset step needs modem lines, which a raw TCP port does not have: false, after a line on
// standard error, when one of `steps` asks for them on the port of `ports` the settled `settings`
// choose.
bool PortHasTheLines(const line::PortNames& ports, const program::Settings& settings,
                     const std::vector<Step>& steps);

}  // namespace run
