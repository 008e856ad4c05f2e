// Everything the window and the transfer use of the media library model.
#pragma once

#include "ItemList.h"
#include "LibraryGlobals.h"
#include "ListBase.h"
#include "Records.h"
#include "Sort.h"
#include "TextFormat.h"
#include "XiPod.h"
