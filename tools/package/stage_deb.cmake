# Run by CPack (CPACK_PRE_BUILD_SCRIPTS) on the staged install tree before
# it is packed: what Debian asks of every package and a plain install does
# not need. The programs, stripped already, also lose the compiler's notes
# (.comment); the manual pages are compressed, and the copyright file and
# the compressed changelog go to usr/share/doc/b7tools. gzip -9n stores no
# name or time, so the same tree always packs to the same bytes.
cmake_minimum_required(VERSION 3.25)

set(stage "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
if(NOT IS_DIRECTORY "${stage}/bin")
  message(FATAL_ERROR "stage_deb: no staged tree at ${stage}")
endif()

function(gzip_file path)
  execute_process(COMMAND gzip -9nf "${path}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "stage_deb: gzip ${path} failed")
  endif()
endfunction()

find_program(strip_program strip REQUIRED)
file(GLOB programs "${stage}/bin/*")
foreach(program IN LISTS programs)
  execute_process(COMMAND "${strip_program}" --remove-section=.comment
                          "${program}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "stage_deb: strip ${program} failed")
  endif()
endforeach()

file(GLOB pages "${stage}/share/man/man1/*.1")
foreach(page IN LISTS pages)
  gzip_file("${page}")
endforeach()

set(doc "${stage}/share/doc/${CPACK_PACKAGE_NAME}")
# file(COPY), not file(INSTALL): CPack has set DESTDIR, which INSTALL would
# put in front of the staged path once more.
file(COPY "${CPACK_B7_PACKAGE_FILES}/copyright"
          "${CPACK_B7_PACKAGE_FILES}/changelog"
     DESTINATION "${doc}"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
gzip_file("${doc}/changelog")
