#pragma once
// Names the calling thread, so that what lists a process's threads (top, a debugger, the
// benchmark's figures by thread) tells the updater's threads apart. The system keeps at most 15
// characters; where it has no thread names, nothing happens.

namespace updater {

void nameThisThread(const char* name);

} // namespace updater
