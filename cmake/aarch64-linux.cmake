# Linux on arm64 from an x86-64 Debian host: Debian's g++-aarch64-linux-gnu,
# and qemu-aarch64 (Debian qemu-user) to run what it builds. The programs are
# linked fully static, so the emulator needs no arm64 libraries.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64)
