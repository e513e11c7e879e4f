# The Windows build (cross-compiled with MinGW-w64): the test programs run under Wine in a
# sandbox, through scripts/wine-sandbox, as CTest's emulator.

# The folders of the MinGW runtime DLLs (libstdc++, libgcc, winpthread), which the program and
# Qt's DLLs load.
set(programmer_runtime_dlls libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
set(PROGRAMMER_RUNTIME_DLLS "")
set(programmer_dll_folders "")
foreach(dll IN LISTS programmer_runtime_dlls)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                    OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT IS_ABSOLUTE "${path}" OR NOT EXISTS "${path}")
        message(FATAL_ERROR "The MinGW runtime ${dll} is missing (scripts/install-deps test)")
    endif()
    list(APPEND PROGRAMMER_RUNTIME_DLLS ${path})
    get_filename_component(folder ${path} DIRECTORY)
    list(APPEND programmer_dll_folders ${folder})
endforeach()
list(REMOVE_DUPLICATES programmer_dll_folders)

# Qt's folder: its DLLs, and beside them the plugins and translations it loads.
set(programmer_qt_folder "")
if(PROGRAMMER_GUI)
    find_package(Qt6 REQUIRED COMPONENTS Core)
    get_target_property(qt_core_dll Qt6::Core IMPORTED_LOCATION_RELEASE)
    get_filename_component(folder ${qt_core_dll} DIRECTORY)
    list(PREPEND programmer_dll_folders ${folder})
    get_filename_component(programmer_qt_folder ${folder} DIRECTORY)
endif()

if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
    set(emulator ${PROJECT_SOURCE_DIR}/scripts/wine-sandbox --state ${PROJECT_BINARY_DIR}/wine
        --writable ${PROJECT_BINARY_DIR})
    foreach(folder IN LISTS programmer_dll_folders)
        list(APPEND emulator --dll-path ${folder})
    endforeach()
    # Readable in the sandbox wherever it lies (a Qt cache under /tmp too).
    if(programmer_qt_folder)
        list(APPEND emulator --readable ${programmer_qt_folder})
    endif()
    set(CMAKE_CROSSCOMPILING_EMULATOR ${emulator})
endif()

# The tests are listed when CTest runs, under Wine, not at build time.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)

# Compiles a program's resource script (resources/<rc>: icon, manifest, version) into it. The
# icon is drawn by the build; the manifests and the version header are made at configure time
# (resources/CMakeLists.txt).
function(programmer_windows_resources target rc)
    set(rc ${PROJECT_SOURCE_DIR}/resources/${rc})
    target_sources(${target} PRIVATE ${rc})
    set_property(SOURCE ${rc} APPEND PROPERTY INCLUDE_DIRECTORIES
                 ${PROJECT_SOURCE_DIR}/resources ${PROJECT_BINARY_DIR}/resources)
    set_property(SOURCE ${rc} APPEND PROPERTY OBJECT_DEPENDS
                 ${PROJECT_BINARY_DIR}/resources/mainicon.ico
                 ${PROJECT_SOURCE_DIR}/resources/versioninfo.rc
                 ${PROJECT_SOURCE_DIR}/resources/programmer_version.h.in
                 ${PROJECT_SOURCE_DIR}/resources/programmer.manifest.in
                 ${PROJECT_SOURCE_DIR}/resources/programator-cli.manifest.in)
    add_dependencies(${target} resource_pictures)
endfunction()
