# The host's restore of a local session with its saved files, then the full-size reload until
# held and until the page has it.
add_executable(kelvory_bench_restore_local RestoreLocalSessionBench.cpp
    ${PROJECT_SOURCE_DIR}/tests/support/TestEnvironment.cpp
    ${PROJECT_SOURCE_DIR}/tests/support/PageClient.cpp)
target_link_libraries(kelvory_bench_restore_local PRIVATE Kelvory)

# A rotation clicked in the page until the turned thumbnail has reached it.
add_executable(kelvory_bench_rotate_repaint RotateRepaintBench.cpp
    ${PROJECT_SOURCE_DIR}/tests/support/TestEnvironment.cpp
    ${PROJECT_SOURCE_DIR}/tests/support/PageClient.cpp)
target_link_libraries(kelvory_bench_rotate_repaint PRIVATE Kelvory)

# A cloud edit against a service that never answers: the message thread's longest stall.
add_executable(kelvory_bench_blocked_edit BlockedEditBench.cpp ${PROJECT_SOURCE_DIR}/tests/support/TestEnvironment.cpp
    ${PROJECT_SOURCE_DIR}/tests/support/ServiceOriginForTests.cpp)
target_link_libraries(kelvory_bench_blocked_edit PRIVATE Kelvory kelvory_fake_cloud)
