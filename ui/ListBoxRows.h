// Row sizing of the toolkit's list box on GTK: rows of one height, so that a
// box of tens of thousands of rows is not measured row by row.
#pragma once

class wxListBox;

// Makes every row of box as high as its first one and its column width
// wide (the box still widens it to its own width). Rows of single-line
// text in one font all have that height already.
void UseUniformRows(wxListBox* box, int width);
