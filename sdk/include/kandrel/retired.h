/* Calls that older libraries still import. They do nothing, whatever arguments they are given. */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/* These answer OBU_ENOTOFFERED; vote with ZEB_power_set. */
int ZEB_power_request();
int ZEB_power_request_abs();
int ZEB_TEQ_power_request();
int ZEB_TEQ_power_release();

/* Both log an error line, and the first answers OBU_ENOTOFFERED. */
int olmi_power_boost_on();
void olmi_power_boost_off();

/* Answers OBU_EREFUSED. */
int ZEB_clear_registers();

#ifdef __cplusplus
}
#endif
