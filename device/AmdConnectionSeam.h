// The device link's test hook, internal to device/ and the test seams
// (tests/seams/TestSeams.h): a smaller listing limit than the program's own.
#pragma once

#include "AmdConnection.h"

struct AmdConnectionSeam {
    static void SetMaxListing(CAmdConnection& link, long entries) { link.m_nMaxListing = entries; }
};
