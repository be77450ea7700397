# Run by CPack over the staged tree before it is packed: the manual pages and the changelog are
# compressed as Debian packages carry them (gzip -9n: no file name or time inside, so the same
# sources give the same package). A page that is already compressed is left as it is.
set(staged "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
file(GLOB_RECURSE pages LIST_DIRECTORIES false "${staged}/share/man/*")
file(GLOB changelogs LIST_DIRECTORIES false "${staged}/share/doc/*/changelog")
foreach(file IN LISTS pages changelogs)
    if(file MATCHES "\\.gz$" OR IS_SYMLINK "${file}")
        continue()
    endif()
    execute_process(COMMAND gzip -9n "${file}" RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "gzip could not compress ${file}")
    endif()
endforeach()
