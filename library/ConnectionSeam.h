// The few calls the device library makes into an iOS device's connection,
// kept behind one seam so the model builds and runs on disk-mode roots
// before the connection code is linked in. Every call accepts null.
#pragma once

#include <string>
#include <vector>

#include <wx/arrstr.h>
#include <wx/string.h>

class CAmdConnection;

// A device value copied at attach ("SerialNumber", "ModelNumber",
// "DeviceClass"); empty when missing.
std::string ConnectionValue(CAmdConnection* connection, const char* key);
// True when the device file exists.
bool ConnectionFileExists(CAmdConnection* connection, const std::string& devicePath);
// Copies a device file to a local path without progress; missing files fail.
bool ConnectionGetFile(CAmdConnection* connection, const std::string& devicePath,
                       const wxString& localPath);
// Size in bytes of a device file (a path from "/"); 0 without a connection.
long ConnectionFileSize(CAmdConnection* connection, const wxString& devicePath);
// Lists a device folder ("/DCIM/") into full device paths and their sizes.
void ConnectionListFolder(CAmdConnection* connection, const wxString& folder, wxArrayString& list,
                          std::vector<long>& sizes);
// Appends the download lists below a device folder ("/Purchases/").
void ConnectionListPurchases(CAmdConnection* connection, const wxString& folder, wxArrayString& list);
// Detaches (removing the mirror folder) and deletes the connection and the
// device objects behind it.
void ConnectionRelease(CAmdConnection* connection);
