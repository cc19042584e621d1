tabshift_add_test(engine_dataset_tests
  SOURCES
    ABSMainFieldExchangeTest.cpp
    ABSMainTableDefsTest.cpp
    ABSMainTableImportTest.cpp
    ABSMainTableTest.cpp
    ABSRowCopyValuesTest.cpp
  LIBRARIES engine_access test_support)

tabshift_add_test(engine_disk_table_tests
  SOURCES ABSDiskTableTest.cpp ABSDiskTableModelTest.cpp ABSDiskTableCrashTest.cpp
          ABSDiskTableDamageTest.cpp ABSDiskTableRepairTest.cpp
  LIBRARIES engine_access test_support)

tabshift_add_test(engine_multi_user_tests
  SOURCES ABSMultiUserTest.cpp
  LIBRARIES engine_access test_support)
