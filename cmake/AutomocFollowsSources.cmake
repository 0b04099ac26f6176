# A Qt target's moc step must run again when the target gains a file. The source globs notice a new
# file and CMake rewrites the step's list of headers, but under Ninja the step reruns only when a
# file it read last time changed (its sources and CMake's list files): a new header with Q_OBJECT
# was never given to moc, and the link failed on its missing meta-object until the _autogen folder
# was deleted by hand. (AUTOGEN_TARGET_DEPENDS does not help: Ninja sees such files only as an
# order of steps, never as a reason to rerun one.) The sources of every such target are listed in a
# file that CMake rewrites only when the list changes, and that file counts as one of CMake's list
# files, which every moc step reads.
function(quil_automoc_follows_sources)
    set(listing "")
    set(directories "${CMAKE_SOURCE_DIR}")
    while(directories)
        list(POP_FRONT directories directory)
        get_property(subdirectories DIRECTORY "${directory}" PROPERTY SUBDIRECTORIES)
        list(APPEND directories ${subdirectories})
        get_property(targets DIRECTORY "${directory}" PROPERTY BUILDSYSTEM_TARGETS)
        foreach(target IN LISTS targets)
            get_target_property(automoc ${target} AUTOMOC)
            if(automoc)
                get_target_property(sources ${target} SOURCES)
                list(SORT sources)
                list(JOIN sources "\n" files)
                string(APPEND listing "[${target}]\n${files}\n")
            endif()
        endforeach()
    endwhile()
    set(stamp "${CMAKE_BINARY_DIR}/CMakeFiles/QuilAutomocSources.txt")
    file(CONFIGURE OUTPUT "${stamp}" CONTENT "${listing}" @ONLY)
    set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${stamp}")
endfunction()
