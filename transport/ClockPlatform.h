#pragma once

// Asks the system to end sleeps as close to their time as it can. The protocols pause
// after every command (a TOVA record alone takes eleven pauses), and without it a sleep
// on Windows lasts at least one 15.6 ms tick. Held until the process ends.
void RequestFineTimer();
