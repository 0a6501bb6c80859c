// The main of the layer link checks (see the top-level CMakeLists.txt): the
// whole of one layer library is linked to it, so every symbol that layer
// uses must come from itself or the layers it names.

int main() { return 0; }
