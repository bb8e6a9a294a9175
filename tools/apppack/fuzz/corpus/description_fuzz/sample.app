# The sample application that the built launcher (bin/appstub.exe) carries
# in its library. One "key = value" a line (see tools/apppack/description.h):
# the application object, its library files in order, its object names in
# order. No entry line: the entry takes the output file's name, appstub.exe.
application = sample.apl
library = sample.qvd
library = shared.qvd
object = sample.apl
object = g_sample.grp
object = w_main.win
object = w_orders.win
object = m_main.men
object = f_format_amount.fun
object = u_order_list.udo
