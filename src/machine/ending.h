// How long the machines of every platform give what may never come once something is ending.
#pragma once

namespace machine {

// Once the program ends, how long a stream that takes nothing may hold the last words.
inline constexpr unsigned kEndingWriteMs = 1000;
// How long a command of a scripted run that was asked to end (passed on the program's request to
// end) has before it is killed; also how long standard error may take to hand over what the
// program wrote before a command's output follows it.
inline constexpr unsigned kCommandEndGraceMs = 2000;

}  // namespace machine
