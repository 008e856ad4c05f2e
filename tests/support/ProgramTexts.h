// The program's own texts that tests look for, written once: the window's
// title, the boxes' captions and the notices a user reads.
#pragma once

namespace harbex::test::texts {

inline constexpr const char* kFrameTitle = "Harbex";
inline constexpr const char* kAboutTitle = "About Harbex";
inline constexpr const char* kAboutStart = "Harbex v8.0.0\n\n";
inline constexpr const char* kFooterStart = "Harbex v8.0.0";
// Pieces of the page shown while no device is connected.
inline constexpr const char* kConnectDiskMode = "Any other iPod shows up as a USB disk";
inline constexpr const char* kConnectTrust = "tap Trust on the device if it asks";

inline constexpr const char* kNoDevice =
    "No iPod, iPhone or iPad is connected.\n"
    "Please connect your device and wait until it appears in the list on the left.";
inline constexpr const char* kNothingChecked =
    "You did not check any files to copy.\nPlease check files that you want to copy first.";

inline constexpr const char* kErrorPromptTitle = "Error Occurred";
inline constexpr const char* kDisconnectNotice =
    "The iPod, iPhone or iPad was disconnected during the transfer: the transfer stops.";

// The box shown when no browser starts for a link; the first %s is what the
// link is for, the second its address.
inline constexpr const char* kNoBrowser =
    "No web browser could be started for %s.\nPlease open %s in your web browser.";
inline constexpr const char* kHelpPage = "the help page";
inline constexpr const char* kHomePage = "the Harbex home page";
inline constexpr const char* kThisLink = "this link";

}  // namespace harbex::test::texts
