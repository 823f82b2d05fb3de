#pragma once
// The Help window.

// The command rows with their chords and help texts, then the cell editor's keys.
void drawHelpWindowContents();
