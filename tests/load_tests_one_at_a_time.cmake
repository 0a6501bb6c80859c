# Included by CTest after the discovered tests. The two load tests each start
# hundreds of adapters against one collector, every adapter bound by its
# 250 ms watchdog; run side by side on a two-core machine they starve each
# other's adapters, and a delivery that misses its deadline fails the test
# for no fault of the code. They take a lock, so CTest runs them one at a time.
set_tests_properties(
  CollectorFaults.HostileClientsNeitherBlockNorDisturbDeliveries
  CollectorLoad.ThousandAdapterProcessesFiftyAtATimeAreEachDeliveredExactlyOnce
  PROPERTIES RESOURCE_LOCK adapter_load)
