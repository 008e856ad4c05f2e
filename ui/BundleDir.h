// Where the program finds its pictures, icons and pages: inside its bundle
// in the build tree, beside it once installed.
#pragma once

#include <string>

#include <wx/string.h>

namespace harbex::ui {

// The resource folder of a bundle, relative to the folder holding it: what a
// program outside both layouts (the tests, run from the build tree's top)
// opens its resources from, relative to its working folder.
inline constexpr char kResourcesDir[] = "Harbex.app/Contents/Resources/";
// The pictures and icons, below the resource folder.
inline constexpr char kImagesSubdir[] = "images/";
// The program's icon in its sizes, below the resource folder, as
// "<kIconsSubdir>org.harbex.Harbex-<size>.png".
inline constexpr char kIconsSubdir[] = "icons/";

// The resource folder of the program at `executable` (ending with "/"):
// ".../Harbex.app/Contents/Resources/" for ".../Harbex.app/Contents/MacOS/<name>"
// (the build tree's bundle), else "<folder>/resources/" when the folder
// holding it has one (the installed layout, lib/harbex/); empty otherwise.
// `hasFolder` tells whether a folder exists.
std::string ResourcesOf(const std::string& executable, bool (*hasFolder)(const std::string&));

// The running program's resource folder, found once from /proc/self/exe;
// kResourcesDir (relative to the working folder) when the program is in
// neither layout.
const wxString& ResourcesDir();

// The resource files the window cannot do without, missing from folder;
// empty when all are there.
std::string MissingResource(const std::string& folder);

// Where the running program expects its resources, for a message that they
// are missing: its bundle's, else the installed layout's folder beside it.
std::string ExpectedResourcesDir();

}  // namespace harbex::ui
