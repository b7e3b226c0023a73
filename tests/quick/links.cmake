# The QML test cases run through Qt Quick Test, which finds the tst_*.qml files in this folder.
find_package(Qt6 REQUIRED COMPONENTS QuickTest)
target_link_libraries(${target} PRIVATE Qt6::QuickTest)
target_compile_definitions(${target} PRIVATE QUICK_TEST_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}/quick")
# Nothing here calls into the app library, yet its resources hold the screens under test: keep it
# linked even where the linker drops unused libraries.
target_link_options(${target} PRIVATE "LINKER:--no-as-needed")
