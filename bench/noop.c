/* The floor of a whole-process measurement: a static C program that starts
 * and exits 0 without touching its input. Every per-event figure of the
 * adapter is read as a ratio to this one, measured in the same rounds. */

int main(void) { return 0; }
