// Dates in the interface's language: the toolkit's date handling (dayjs) speaks Chinese.
import dayjs from 'dayjs';
import 'dayjs/locale/zh-cn';

dayjs.locale('zh-cn');
