# Loads the shop's CSV files into a fresh SQLite database: the tables from
# shop.sql, the rows as csv_to_sql writes them.
#   cmake -DCSV_TO_SQL=... -DSQLITE3=... -DDATA=<dir> -DDB=<file> -P make_shop_db.cmake
foreach(var CSV_TO_SQL SQLITE3 DATA DB)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "make_shop_db: ${var} is not set")
  endif()
endforeach()
file(REMOVE ${DB} ${DB}.rows.sql)
file(GLOB tables ${DATA}/*.csv)
list(SORT tables)
execute_process(COMMAND ${CSV_TO_SQL} ${tables} OUTPUT_FILE ${DB}.rows.sql RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "make_shop_db: csv_to_sql failed (${rc})")
endif()
foreach(script ${DATA}/shop.sql ${DB}.rows.sql)
  execute_process(COMMAND ${SQLITE3} -bail ${DB} INPUT_FILE ${script} RESULT_VARIABLE rc
                  ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR err)
    message(FATAL_ERROR "make_shop_db: sqlite3 failed on ${script} (${rc}): ${err}")
  endif()
endforeach()
