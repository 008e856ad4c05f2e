// Finds the folder that holds the application bundle, so that every
// "Harbex.app/Contents/Resources/..." path resolves from the working folder.
#pragma once

#include <string>

namespace harbex::ui {

// Where every picture, icon and page of the interface is opened from,
// relative to the working folder.
inline constexpr char kResourcesDir[] = "Harbex.app/Contents/Resources/";
// The pictures and icons, below kResourcesDir.
inline constexpr char kImagesSubdir[] = "images/";

// The folder holding "Harbex.app" when `executable` is
// ".../Harbex.app/Contents/MacOS/<name>"; empty otherwise.
std::string BundleParentOf(const std::string& executable);

// Makes that folder of the running program (/proc/self/exe) the working
// folder; false, leaving it as it is, when the program is not in a bundle.
bool EnterBundleParent();

}  // namespace harbex::ui
