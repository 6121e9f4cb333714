# BLAKE3: the reference C implementation that Debian installs as source with its Rust crate
# (librust-blake3-dev), compiled here with its x86-64 assembly so hashing uses SSE2 to AVX-512.
file(GLOB VORN_BLAKE3_CANDIDATES /usr/share/cargo/registry/blake3-*/c/blake3.h)
list(SORT VORN_BLAKE3_CANDIDATES)
list(GET VORN_BLAKE3_CANDIDATES -1 VORN_BLAKE3_HEADER)
if(NOT VORN_BLAKE3_HEADER)
    message(FATAL_ERROR "BLAKE3 sources not found: install librust-blake3-dev (scripts/setup)")
endif()
get_filename_component(VORN_BLAKE3_DIR ${VORN_BLAKE3_HEADER} DIRECTORY)
set(VORN_BLAKE3_SOURCES ${VORN_BLAKE3_DIR}/blake3.c ${VORN_BLAKE3_DIR}/blake3_dispatch.c
    ${VORN_BLAKE3_DIR}/blake3_portable.c)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64")
    list(APPEND VORN_BLAKE3_SOURCES
        ${VORN_BLAKE3_DIR}/blake3_sse2_x86-64_unix.S ${VORN_BLAKE3_DIR}/blake3_sse41_x86-64_unix.S
        ${VORN_BLAKE3_DIR}/blake3_avx2_x86-64_unix.S ${VORN_BLAKE3_DIR}/blake3_avx512_x86-64_unix.S)
else()
    set(VORN_BLAKE3_DEFS BLAKE3_NO_SSE2 BLAKE3_NO_SSE41 BLAKE3_NO_AVX2 BLAKE3_NO_AVX512)
endif()
add_library(vorn_blake3 STATIC ${VORN_BLAKE3_SOURCES})
target_include_directories(vorn_blake3 SYSTEM PUBLIC ${VORN_BLAKE3_DIR})
target_compile_definitions(vorn_blake3 PRIVATE ${VORN_BLAKE3_DEFS})
set_target_properties(vorn_blake3 PROPERTIES POSITION_INDEPENDENT_CODE ON)
