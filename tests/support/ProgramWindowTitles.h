// The program's window titles and button keys that the tests driving it
// from outside match, kept in one place: a reworded title is changed here.
#pragma once

#include "ProgramTexts.h"

namespace harbex::test::program_windows {

inline constexpr const char* kMainWindow = harbex::test::texts::kFrameTitle;
inline constexpr char kTargetDialog[] = "Target Folder";
inline constexpr char kProgress[] = "Transferring from device to computer, please wait...";
inline constexpr char kReplacePrompt[] = "Confirm File Replace";
inline constexpr const char* kCopyErrorPrompt = harbex::test::texts::kErrorPromptTitle;
// The attach's "Do you want to retry?" question.
inline constexpr char kRetryQuestion[] = "Error";
// The summary ("Finished!") and the notices, the disconnect notice among them.
inline constexpr char kMessage[] = "Message";

// The menu's "Transfer to Folder".
inline constexpr char kTransferToFolderKeys[] = "ctrl+f";
// The target dialog's OK: Return stays in its folder field.
inline constexpr char kTargetOkKeys[] = "alt+o";
// The replace prompt's Skip.
inline constexpr char kSkipKeys[] = "alt+s";
// No, on a question and on the copy-error prompt (ignore the error).
inline constexpr char kNoKeys[] = "alt+n";
// OK on a message box: its default button.
inline constexpr char kOkKeys[] = "Return";

}  // namespace harbex::test::program_windows
