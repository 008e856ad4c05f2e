// The transfer commands' test seam: a step of starting the transfer thread
// can be made to fail as the toolkit would report it.
#pragma once

#include <functional>

#include <wx/thread.h>

enum class TransferStartStep { Create, Run };

// Called before each step; a result other than wxTHREAD_NO_ERROR is taken as
// that step's failure and the step is not made. Empty: no faults.
extern std::function<wxThreadError(TransferStartStep)> g_transferStartFault;
