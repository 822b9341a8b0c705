# The benchmark programs, included at the end of the top-level list by
# project_include.cmake (see scripts/bench.sh).
set(BENCH_DIR ${CMAKE_CURRENT_LIST_DIR})

# The three sets of avatar PNGs.
add_executable(bench_make_sets ${BENCH_DIR}/make_sets.cpp)
target_link_libraries(bench_make_sets PRIVATE testusers PkgConfig::SPNG Threads::Threads)

# The command's own asset preparation, timed.
add_executable(bench_assets ${BENCH_DIR}/bench_assets.cpp)
target_link_libraries(bench_assets PRIVATE fixturelinks)

# SHA-256 of every thumbnail, for comparing one pipeline with another.
add_executable(bench_compare_thumbs ${BENCH_DIR}/compare_thumbs.cpp)
target_link_libraries(bench_compare_thumbs PRIVATE fixturelinks)

# The floor: decode, digest and a fixed amount of JPEG work, nothing else.
add_executable(bench_floor ${BENCH_DIR}/floor.cpp)
target_link_libraries(bench_floor PRIVATE PkgConfig::SPNG JPEG::JPEG OpenSSL::Crypto)

# The libvips peer, when libvips is there (scripts/bench.sh installs it).
pkg_check_modules(VIPS IMPORTED_TARGET vips)
if(VIPS_FOUND)
  add_executable(bench_peer_vips ${BENCH_DIR}/peer_vips.c)
  target_link_libraries(bench_peer_vips PRIVATE PkgConfig::VIPS OpenSSL::Crypto)
endif()

foreach(t bench_make_sets bench_assets bench_compare_thumbs bench_floor bench_peer_vips)
  if(TARGET ${t})
    set_target_properties(${t} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  endif()
endforeach()
